#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "account_txn.h"
#include "file_rewrite.h"
#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

namespace {

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "group_dump_file"

/* One text file written beside the live one, exclusively created, with the owner and
 * mode of the file it replaces. */
class DumpFile {
public:
	DumpFile(const char *szTemp, const char *szLive) : file_(szLive, szTemp) {}
	/* The temporary is removed unless it was committed. */
	DumpFile(const DumpFile &) = delete;
	DumpFile &operator=(const DumpFile &) = delete;

	int Open(); /* MOLB_ERR_OPEN */
	/* Every write checked: MOLB_ERR_WRITE, MOLB_ERR_NO_SPACE when the device is full. */
	int Write(std::string_view a, std::string_view b = {});
	/* Flush, fsync, owner, mode, close: -1 with MOLB_ERR_WRITE or MOLB_ERR_NO_SPACE. */
	int Finish();
	/* After the rename, the temporary is the live file. */
	void Committed() { file_.Keep(); }

private:
	int Fail(int err);
	molb::FileRewrite file_;
};

int DumpFile::Open()
{
	/* the owner and mode of the file it replaces, or the process's for a new one */
	molb::OwnerMode om;
	om.uid = geteuid();
	om.gid = getegid();
	if (file_.Create(om, false) != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d Fail to open file[%s]", file_.Temp());
	}
	return 0;
}

int DumpFile::Fail(int err)
{
	MOLB_SET_ERROR(err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
	return -1;
}

int DumpFile::Write(std::string_view a, std::string_view b)
{
	if (file_.Write(a) != 0 || file_.Write(b) != 0)
		return Fail(errno);
	return 0;
}

int DumpFile::Finish()
{
	if (file_.Finish() == 0)
		return 0;
	const int err = errno;
	switch (file_.Failed()) {
	case molb::FileRewrite::kFlush:
		syslog(LOG_ERR, "%s:%d fflush() failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
		break;
	case molb::FileRewrite::kClose:
		syslog(LOG_ERR, "%s:%d %s: close failed. errno=%d/%m", MOLB_SOURCE, __LINE__, file_.Temp(),
		       errno);
		break;
	default:
		syslog(LOG_ERR, "%s:%d %s: errno=%d/%m", MOLB_SOURCE, __LINE__, file_.Temp(), errno);
		break;
	}
	return Fail(err);
}

#pragma pop_macro("MOLB_SOURCE")

int SyncAll(ZEPAGROUPDB *pDb)
{
	for (ZEPABDB *h : {pDb->pGRPName, pDb->pGRPGID, pDb->pGRPDesc})
		if (BDbSync(h) < 0)
			return -1;
	return 0;
}

int WriteGroups(ZEPAGROUPDB *pDb, DumpFile &group, DumpFile &desc)
{
	HashPtr names(MOLBSzHashAlloc(5120)), descs(MOLBSzHashAlloc(5120)), written(MOLBSzHashAlloc(512));
	if (!names || !descs || !written) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	MOLBSZHASH *n = names.release(), *d = descs.release();
	int rc = GroupDBLoadHash(pDb->pGRPName, &n);
	names.reset(n);
	if (rc < 0)
		return -1;
	rc = GroupDBLoadHash(pDb->pGRPDesc, &d);
	descs.reset(d);
	if (rc < 0)
		return -1;
	int32_t current = 0;
	if (BDbMetaIntGet(pDb->pGRPGID, ZEPABDB_KEY_CURRENT_GID, ZEPABDB_KEY_CURRENT_GID_LEN,
	                  &current) < 0)
		return -1;
	char szIndex[96];
	snprintf(szIndex, sizeof szIndex, "#$%s$%d$\n", "_@GID__INDEX@_", current);
	if (group.Write(szIndex) < 0)
		return -1;
	if (ZEPABDbCursorSetType(pDb->pGRPGID, BDB_CURSOR_FIRST) < 0)
		return -1;
	BDbBuffer key, value;
	for (;;) {
		if (ZEPABDbCursorGet(pDb->pGRPGID, 1, &key.p, &key.cb, &value.p, &value.cb) < 0)
			break;
		ZEPABDbCursorSetType(pDb->pGRPGID, BDB_CURSOR_NEXT);
		const char *name = value.Text();
		if (!name) {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			return -1;
		}
		if (strchr(name, '\\'))
			continue;
		/* a name is one group: written once, whatever the gid index says */
		if (SzMOLBSzHashGetValue(written.get(), name))
			continue;
		const char *line = SzMOLBSzHashGetValue(names.get(), name);
		if (!line) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NOT_FOUND,
			                      "%s:%d SzMOLBSzHashGetValue(%s) failed", name);
		}
		if (group.Write(line, "\n") < 0)
			return -1;
		if (const char *text = SzMOLBSzHashGetValue(descs.get(), name))
			if (desc.Write(text, "\n") < 0)
				return -1;
		MOLBSZHASH *w = written.release();
		rc = MOLBSzHashSetValue(&w, name, "");
		written.reset(w);
		if (rc < 0)
			return -1;
	}
	return MOLBErrorGet() == MOLB_ERR_DB_END ? 0 : -1;
}

/* The dump itself; its temporaries are gone when it returns. */
int Dump(ZEPAGROUPDB *pDb)
{
	/* the indexes reach the disk before the text files say they changed */
	if (SyncAll(pDb) < 0)
		return -1;
	DumpFile group(ZEPA_GROUP_FILE_TMP, ZEPA_GROUP_FILE);
	DumpFile desc(ZEPA_GROUP_DESC_TMP, ZEPA_GROUP_DESC_FILE);
	if (group.Open() < 0 || desc.Open() < 0)
		return -1;
	try {
		if (WriteGroups(pDb, group, desc) < 0)
			return -1;
	} catch (...) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (group.Finish() < 0 || desc.Finish() < 0)
		return -1;
	if (GROUPIRenameTempFiles() < 0) {
		syslog(LOG_ERR, "%s:%d GROUPIRenameTempFiles() failed!! errno=%d/%m", MOLB_SOURCE,
		       __LINE__, errno);
		return -1;
	}
	group.Committed();
	desc.Committed();
	if (GROUPIRemoveTempFiles() < 0) {
		syslog(LOG_ERR, "%s:%d GROUPIRemoveTempFiles() failed!! errno=%d/%m", MOLB_SOURCE,
		       __LINE__, errno);
		return -1;
	}
	if (GroupDbConfSyncTimeSet(pDb, nullptr, nullptr) < 0 || SyncAll(pDb) < 0) {
		syslog(LOG_ERR, "%s:%d GroupDbConfSyncTimeSet() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	return 0;
}

} // namespace

int32_t ZEPAGroupDBDump(ZEPAGROUPDB *pDb)
{
	if (!pDb || !pDb->pGRPName || !pDb->pGRPGID || !pDb->pGRPDesc) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (zepa_accounts::AccountHandleDumpBegin(pDb) < 0 || Dump(pDb) < 0) {
		zepa_accounts::AccountHandleChangeEnd(pDb, false);
		return -1;
	}
	return zepa_accounts::AccountHandleChangeEnd(pDb, true);
}

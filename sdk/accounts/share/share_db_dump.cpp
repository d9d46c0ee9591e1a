#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "account_txn.h"
#include "error_state.h"
#include "fault_sim.h"
#include "file_rewrite.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

/* The temporary beside smb.conf, with the owner and mode of the file it replaces before
 * a byte is written; removed again unless it replaced the file. */
class Temporary {
public:
	~Temporary()
	{
		/* only a failed dump gets here: its code is what the caller reads */
		if (file_.Discard() != 0)
			syslog(LOG_ERR, "%s:%d remove %s failed. errno=%d/%m", MOLB_SOURCE, __LINE__,
			       ZEPA_SMB_CONF_TMP_PATH, errno);
	}

	int Open()
	{
		if (file_.Create(molb::OwnerMode(), true) != 0) {
			if (file_.Failed() == molb::FileRewrite::kOwner)
				syslog(LOG_ERR, "%s:%d owner or mode of %s not set. errno=%d/%m", MOLB_SOURCE,
				       __LINE__, ZEPA_SMB_CONF_TMP_PATH, errno);
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
		return 0;
	}

	FILE *Out() const { return file_.Out(); }

	/* Flush, fsync, the time written, close, rename. */
	int Commit(time_t *pMtime)
	{
		struct stat st;
		if (file_.Finish(&st) != 0) {
			switch (file_.Failed()) {
			case molb::FileRewrite::kFlush:
			case molb::FileRewrite::kSync:
				syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
				MOLB_SET_ERROR(errno == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
				break;
			case molb::FileRewrite::kStat:
				MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_STAT, "%s:%d stat() [%s] failed, errno=%d/%m",
				               ZEPA_SMB_CONF_PATH, errno);
				break;
			default:
				MOLB_SET_ERROR(MOLB_ERR_WRITE);
				break;
			}
			return -1;
		}
		/* a rename that a power cut could undo fails the change too */
		if (file_.Rename() != 0) {
			MOLB_SET_ERROR(MOLB_ERR_RENAME);
			return -1;
		}
		*pMtime = st.st_mtime;
		return 0;
	}

private:
	molb::FileRewrite file_{ZEPA_SMB_CONF_PATH, ZEPA_SMB_CONF_TMP_PATH};
};

struct Buffers {
	void *key = nullptr;
	void *value = nullptr;
	int cbKey = 0;
	int cbValue = 0;
	~Buffers()
	{
		ZEPABDbFree(key);
		ZEPABDbFree(value);
	}
};

int32_t WriteSections(ZEPASHAREDB *pDb, FILE *out)
{
	if (ZEPABDbCursorSetType(pDb->pDb, BDB_CURSOR_FIRST) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbCursorSetType() failed, zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	Buffers b;
	for (bool first = true;; first = false) {
		if (!first && ZEPABDbCursorSetType(pDb->pDb, BDB_CURSOR_NEXT) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbCursorSetType() failed, zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		if (ZEPABDbCursorGet(pDb->pDb, 0, &b.key, &b.cbKey, &b.value, &b.cbValue) < 0)
			/* only the end of the data ends the walk well */
			return MOLBErrorGet() == MOLB_ERR_DB_END ? 0 : -1;
		const char *key = static_cast<const char *>(b.key);
		if (!key || b.cbKey <= 0) {
			syslog(LOG_WARNING, "%s:%d ZEPABDbCursorGet() get a NULL key!", MOLB_SOURCE, __LINE__);
			continue;
		}
		/* keys are stored with their NUL; one without it is printed no further */
		std::string name(key, strnlen(key, b.cbKey));
		if (key[0] == '#') {
			if (ZEPAShareSectionTypeGet(name.c_str() + 1) != 1)
				continue;
			if (b.cbValue <= 0 || ReservedSectionDump(out, b.value, b.cbValue) < 0) {
				if (b.cbValue <= 0)
					MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
				syslog(LOG_ERR, "%s:%d ReservedSectionDump() failed! key=%s, zepaerr=0x%04X",
				       MOLB_SOURCE, __LINE__, name.c_str() + 1, MOLBErrorGet());
				return -1;
			}
			continue;
		}
		if (b.cbValue <= 0 || GeneralSectionDump(out, b.value, b.cbValue) < 0) {
			if (b.cbValue <= 0)
				MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			syslog(LOG_ERR, "%s:%d GeneralSectionDump() failed!! key=%s, zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, name.c_str(), MOLBErrorGet());
			return -1;
		}
	}
}

} // namespace

int32_t ZEPAShareDBDump(ZEPASHAREDB *pDb)
{
	if (!pDb || !pDb->pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	time_t mtime = 0;
	{
		Temporary tmp;
		if (zepa_accounts::AccountHandleDumpBegin(pDb) < 0 || tmp.Open() < 0 ||
		    WriteSections(pDb, tmp.Out()) < 0 || tmp.Commit(&mtime) < 0) {
			zepa_accounts::AccountHandleChangeEnd(pDb, false);
			return -1;
		}
	}
	if (ShareDbConfSyncTimeSet(pDb, mtime) < 0) {
		syslog(LOG_ERR, "%s:%d ShareDbConfSyncTimeSet() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		zepa_accounts::AccountHandleChangeEnd(pDb, false);
		return -1;
	}
	return zepa_accounts::AccountHandleChangeEnd(pDb, true);
}

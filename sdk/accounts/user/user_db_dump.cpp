#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "account_txn.h"
#include "bdb_private.h"
#include "byte_order.h"
#include "error_state.h"
#include "fault_sim.h"
#include "file_rewrite.h"
#include "user_db_files.h"
#include "zepa_user_db.h"

using namespace zepa_user;

namespace {

/* The four text files in the order of their temporaries, with the mode a file gets when
 * there is none to take it from: the password files are never readable by others. */
struct TextFile {
	const char *szPath;
	const char *szTemp;
	mode_t defaultMode;
};
const TextFile kTexts[] = {
	{kPasswd, ZEPA_PASSWD_FILE ".tmp", 0644},
	{kShadow, ZEPA_SHADOW_FILE ".tmp", 0600},
	{kMisc, ZEPA_USER_CONF_FILE ".tmp", 0644},
	{kSmbPasswd, ZEPA_SMBPASSWD_FILE ".tmp", 0600},
};
enum { kOutPasswd, kOutShadow, kOutMisc, kOutSmb, kOutCount };

void SetWriteError(int err)
{
	MOLB_SET_ERROR(err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
}

/* A temporary made afresh, owned and moded as the file it replaces before a byte is
 * written, so that no reader ever finds a hash in a file more open than the old one. */
int CreateTemporary(molb::FileRewrite &out, const TextFile &text)
{
	molb::OwnerMode om;
	om.oldMustBeRegular = true;
	om.uid = geteuid();
	om.gid = getegid();
	om.mode = text.defaultMode;
	return out.Create(om, true);
}

/* A user's record read in place, valid until the next call on its file: 1 found, 0 absent
 * (no error state: most users lack a misc or SMB line, and each error set costs a
 * backtrace), -1 when the read failed. */
int Peek(ZEPABDB *pFile, const char *key, size_t cbKey, std::string_view &out)
{
	DBT k = {const_cast<char *>(key), cbKey};
	DBT d = {};
	const int rc = pFile->db->get(pFile->db, &k, &d, 0);
	if (rc < 0) {
		const int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_GET, err),
		                      "%s:%d errno=%d/%m, db->get failed.", err);
	}
	if (rc == 1)
		return 0;
	const char *data = static_cast<const char *>(d.data);
	out = std::string_view(data, data == NULL ? 0 : strnlen(data, d.size));
	return 1;
}

/* One record as one line; a record that would make two lines is refused. */
int WriteRecord(FILE *out, std::string_view text)
{
	if (!text.empty() && (memchr(text.data(), '\n', text.size()) != NULL ||
	                      memchr(text.data(), '\r', text.size()) != NULL)) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	if (fwrite(text.data(), 1, text.size(), out) != text.size() || fputc('\n', out) == EOF) {
		SetWriteError(errno);
		return -1;
	}
	return 0;
}

/* Large stream buffers: a file of 10,000 lines goes out in a few writes, not hundreds. */
constexpr size_t kBufferSize = 64 * 1024;

struct Outputs {
	/* First: the streams that use them close before they go. */
	std::unique_ptr<char[]> buffers[kOutCount];
	molb::FileRewrite f[kOutCount] = {
		molb::FileRewrite(kTexts[0].szPath, kTexts[0].szTemp),
		molb::FileRewrite(kTexts[1].szPath, kTexts[1].szTemp),
		molb::FileRewrite(kTexts[2].szPath, kTexts[2].szTemp),
		molb::FileRewrite(kTexts[3].szPath, kTexts[3].szTemp),
	};
	FILE *Out(int i) const { return f[i].Out(); }
};

/* Steps 2 to 7: the temporaries written in full, synced and closed; -1 leaves them for
 * the caller to remove. */
int WriteTemporaries(ZEPAUSERDB *pDb)
{
	Outputs outs;
	for (int i = 0; i < kOutCount; i++) {
		if (CreateTemporary(outs.f[i], kTexts[i]) != 0) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d fail to open file[%s]",
			                      kTexts[i].szTemp);
		}
		outs.buffers[i].reset(new (std::nothrow) char[kBufferSize]);
		if (outs.buffers[i])
			setvbuf(outs.Out(i), outs.buffers[i].get(), _IOFBF, kBufferSize);
	}
	Record counter;
	if (Get(pDb->pPWDUID, "#CURRENT_UID", 12, counter) != 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbGet() failed, zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		if (MOLBErrorGet() != MOLB_ERR_NOT_FOUND)
			return -1;
	} else if (counter.Length() == 4) {
		const int32_t uid = static_cast<int32_t>(molb::GetLE32(counter.Bytes()));
		if (fprintf(outs.Out(kOutMisc), "#$%s$%d$\n", "_@UID__INDEX@_", uid) < 0) {
			SetWriteError(errno);
			return -1;
		}
	}
	if (fprintf(outs.Out(kOutMisc), "%s\n",
	            "# record user misc, format \"user_name:user_privilege:user_mail\"") < 0) {
		SetWriteError(errno);
		return -1;
	}
	if (ZEPABDbCursorSetType(pDb->pPWDUID, BDB_CURSOR_FIRST) != 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbCursorSetType() failed, zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	Record uidKey, name;
	if (Step(pDb->pPWDUID, uidKey, name) != 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbCursorGet() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	if (ZEPABDbCursorSetType(pDb->pPWDUID, BDB_CURSOR_NEXT) != 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbCursorSetType() failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	std::string key;
	for (;;) {
		key.assign(name.Text());
		if (key.find('\\') == std::string::npos) {
			const size_t cbKey = key.size() + 1;
			const struct {
				ZEPABDB *pFile;
				int out;
				const char *szMissing;
			} parts[] = {
				{pDb->pPWDName, kOutPasswd, "ZEPABDbGet(pUserDb->pPWDName)"},
				{pDb->pPWDShadow, kOutShadow, "ZEPABDbGet(pUserDb->pPWDShadow)"},
				{pDb->pPWDZepaser, kOutMisc, NULL},
				{pDb->pPWDSMB, kOutSmb, NULL},
			};
			for (const auto &p : parts) {
				std::string_view line;
				const int found = Peek(p.pFile, key.c_str(), cbKey, line);
				if (found < 0)
					return -1;
				if (found == 0) {
					if (p.szMissing != NULL) {
						MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
						syslog(LOG_ERR, "%s:%d %s [%s] failed. zepaerr=0x%04X", MOLB_SOURCE,
						       __LINE__, p.szMissing, key.c_str(), MOLBErrorGet());
					}
					continue;
				}
				if (WriteRecord(outs.Out(p.out), line) != 0)
					return -1;
			}
		}
		if (Step(pDb->pPWDUID, uidKey, name) != 0) {
			if (MOLBErrorGet() == MOLB_ERR_DB_END)
				break;
			return -1;
		}
	}
	for (molb::FileRewrite &out : outs.f) {
		if (out.Finish() == 0)
			continue;
		const int err = errno;
		switch (out.Failed()) {
		case molb::FileRewrite::kFlush:
			syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
			break;
		case molb::FileRewrite::kSync:
			syslog(LOG_ERR, "%s:%d fsync() failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
			break;
		default:
			syslog(LOG_ERR, "%s:%d fclose failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
			break;
		}
		SetWriteError(err);
		return -1;
	}
	/* all four whole: ZEPAUserRenameTmpFiles moves them */
	for (molb::FileRewrite &out : outs.f)
		out.Keep();
	return 0;
}

} // namespace

namespace {

int32_t Dump(ZEPAUSERDB *pDb)
{
	if (pDb == NULL || pDb->pPWDName == NULL || pDb->pPWDUID == NULL || pDb->pPWDShadow == NULL ||
	    pDb->pPWDZepaser == NULL || pDb->pPWDSMB == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* the temporaries it made went with their writers; what else stands at their names
	 * is no debris of ours and stays */
	if (NoThrow([&] { return WriteTemporaries(pDb); }) != 0)
		return -1;
	if (ZEPAUserRenameTmpFiles() != 0) {
		/* the files renamed so far stay; the others keep their old text */
		ZEPAUserRemoveTmpFiles();
		MOLB_SET_ERROR(MOLB_ERR_RENAME);
		return -1;
	}
	if (ZEPAUserRemoveTmpFiles() != 0)
		return -1;
	if (UserDbConfSyncTimeSet(pDb) != 0) {
		syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	return 0;
}

} // namespace

/* The dump ends the change the handle's writes began: the four files are renamed one by
 * one, and only the change's commit makes them one step. */
extern "C" int32_t ZEPAUserDBDump(ZEPAUSERDB *pDb)
{
	if (zepa_accounts::AccountHandleDumpBegin(pDb) != 0 || Dump(pDb) != 0) {
		zepa_accounts::AccountHandleChangeEnd(pDb, false);
		return -1;
	}
	return zepa_accounts::AccountHandleChangeEnd(pDb, true);
}

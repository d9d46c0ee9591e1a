#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "fault_sim.h"
#include "file_rewrite.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

/* The temporary beside smb.conf: created exclusively, never followed through a link,
 * and removed again unless it replaced the file. */
class Temporary {
public:
	~Temporary()
	{
		if (out_)
			molb::CloseStream(out_);
		/* only a failed dump gets here: its code is what the caller reads */
		if (created_ && !renamed_ && unlink(ZEPA_SMB_CONF_TMP_PATH) != 0)
			syslog(LOG_ERR, "%s:%d remove %s failed. errno=%d/%m", MOLB_SOURCE, __LINE__,
			       ZEPA_SMB_CONF_TMP_PATH, errno);
	}

	int Open()
	{
		/* a temporary left by a dump that died is ours to replace */
		unlink(ZEPA_SMB_CONF_TMP_PATH);
		struct stat old;
		bool hasOld = stat(ZEPA_SMB_CONF_PATH, &old) == 0;
		mode_t mode = hasOld ? (old.st_mode & 07777) : 0644;
		int fd = open(ZEPA_SMB_CONF_TMP_PATH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
		created_ = true;
		/* the new file takes the owner and mode of the one it replaces */
		if ((hasOld && (MOLB_FAULT(MOLB_FAULT_FCHOWN) || fchown(fd, old.st_uid, old.st_gid) != 0)) ||
		    MOLB_FAULT(MOLB_FAULT_FCHMOD) || fchmod(fd, mode) != 0) {
			syslog(LOG_ERR, "%s:%d owner or mode of %s not set. errno=%d/%m", MOLB_SOURCE, __LINE__,
			       ZEPA_SMB_CONF_TMP_PATH, errno);
			close(fd);
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
		out_ = fdopen(fd, "w");
		if (!out_) {
			close(fd);
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
		return 0;
	}

	FILE *Out() const { return out_; }

	/* Flush, fsync, the time written, close, rename. */
	int Commit(time_t *pMtime)
	{
		struct stat st;
		if (molb::SyncStream(out_) != 0) {
			syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
			MOLB_SET_ERROR(errno == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
			return -1;
		}
		if (fstat(fileno(out_), &st) != 0) {
			syslog(LOG_ERR, "%s:%d stat() [%s] failed, errno=%d/%m", MOLB_SOURCE, __LINE__,
			       ZEPA_SMB_CONF_PATH, errno);
			MOLB_SET_ERROR(MOLB_ERR_STAT);
			return -1;
		}
		if (molb::CloseStream(out_) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_WRITE);
			return -1;
		}
		if (rename(ZEPA_SMB_CONF_TMP_PATH, ZEPA_SMB_CONF_PATH) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_RENAME);
			return -1;
		}
		renamed_ = true;
		*pMtime = st.st_mtime;
		return 0;
	}

private:
	FILE *out_ = nullptr;
	bool created_ = false;
	bool renamed_ = false;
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
		if (tmp.Open() < 0 || WriteSections(pDb, tmp.Out()) < 0 || tmp.Commit(&mtime) < 0) {
			ShareChangeEnd(pDb, false);
			return -1;
		}
	}
	if (ShareDbConfSyncTimeSet(pDb, mtime) < 0) {
		syslog(LOG_ERR, "%s:%d ShareDbConfSyncTimeSet() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		ShareChangeEnd(pDb, false);
		return -1;
	}
	return ShareChangeEnd(pDb, true);
}

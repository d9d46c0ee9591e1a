// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_open"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "bdb_private.h"
#include "error_state.h"
#include "fault_sim.h"

namespace {

void SetOpenError(int err)
{
	switch (err) {
	case EINVAL:
		MOLB_SET_ERROR(MOLB_ERR_DB_OPEN);
		break;
	case EACCES:
		MOLB_SET_ERROR(MOLB_ERR_PERMISSION);
		break;
	case ENOSPC:
		MOLB_SET_ERROR(MOLB_ERR_NO_SPACE);
		break;
	case ENOENT:
		MOLB_SET_ERROR(MOLB_ERR_NO_FILE);
		break;
	default:
		errno = err;
		MOLB_LOG_ERROR(LOG_NOTICE, MOLB_ERR_OPEN, "%s:%d errno=%d/%m, dbopen failed.", err);
		break;
	}
}

// Berkeley DB opens by name: the file it opened must be the one that was checked.
bool SameSafeFile(DB *db, const char *szPath)
{
	struct stat opened, named;
	if (fstat(db->fd(db), &opened) != 0 || BDbFileIsSafe(szPath, &named) != 1)
		return false;
	return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

ZEPABDB *BDbOpenMode(const char *szPath, int flags, int fDup, mode_t mode)
{
	if (!szPath || !*szPath) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	ZEPABDB *pDb = MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr
	                                            : static_cast<ZEPABDB *>(calloc(1, sizeof(ZEPABDB)));
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	BTREEINFO info;
	memset(&info, 0, sizeof info);
	info.flags = R_DUP;

	struct stat existing;
	int safe = BDbFileIsSafe(szPath, &existing);
	// O_TRUNC lays out an existing (empty) file of ours anew
	int dbFlags = flags & ~(O_CREAT | O_EXCL);
	bool created = false;
	if (safe < 0) {
		// a planted, symlinked or foreign file is refused like a corrupt one
		int err = errno == EPERM ? EINVAL : errno;
		syslog(LOG_ERR, "%s:%d %s is not a private regular file. errno=%d", MOLB_SOURCE,
		       __LINE__, szPath, errno);
		free(pDb);
		SetOpenError(err);
		return nullptr;
	}
	if (safe == 0) {
		if (!(flags & O_CREAT)) {
			free(pDb);
			SetOpenError(ENOENT);
			return nullptr;
		}
		// created exclusively and never through a symlink; Berkeley DB then lays it out
		int fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
		if (fd < 0) {
			int err = errno == EEXIST || errno == ELOOP ? EINVAL : errno;
			free(pDb);
			SetOpenError(err);
			return nullptr;
		}
		close(fd);
		created = true;
		dbFlags |= O_TRUNC;
	}
	pDb->db = dbopen(szPath, dbFlags, mode, DB_BTREE, fDup == 1 ? &info : nullptr);
	if (pDb->db && !SameSafeFile(pDb->db, szPath)) {
		pDb->db->close(pDb->db);
		pDb->db = nullptr;
		errno = EINVAL;
	}
	if (!pDb->db) {
		int err = errno;
		if (created)
			unlink(szPath);
		free(pDb);
		SetOpenError(err);
		return nullptr;
	}
	// an existing file only ever loses permission bits: password indexes stay private
	mode_t target = created || (flags & O_TRUNC) ? mode : (existing.st_mode & 07777 & mode);
	if (geteuid() == 0 && fchmod(pDb->db->fd(pDb->db), target) != 0)
		syslog(LOG_ERR, "%s:%d errno=%d/%m, chmod failed.", MOLB_SOURCE, __LINE__, errno);
	pDb->cursorType = BDB_CURSOR_NEXT;
	return pDb;
}

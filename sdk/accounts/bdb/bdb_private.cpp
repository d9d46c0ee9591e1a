#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "bdb_private.h"
#include "error_state.h"
#include "fault_sim.h"
#include "molb_error.h"

int32_t BDbErrnoCode(int call, int err)
{
	if (err == EIO)
		return MOLB_ERR_IO;
	if (err == EINTR)
		return MOLB_ERR_INTERRUPTED;
	switch (call) {
	case BDB_CALL_GET:
	case BDB_CALL_SEQ:
		return MOLB_ERR_DB_READ;
	case BDB_CALL_PUT:
		return err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_DB_WRITE;
	case BDB_CALL_DEL:
		return err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_DB_DELETE;
	case BDB_CALL_CLOSE:
		if (err == ENOSPC)
			return MOLB_ERR_NO_SPACE;
		return err == EROFS ? MOLB_ERR_READ_ONLY : 0;
	}
	return 0;
}

int BDbFileIsSafe(const char *szPath, struct stat *pSt)
{
	struct stat st;
	if (lstat(szPath, &st) != 0) {
		if (errno == ENOENT)
			return 0;
		return -1;
	}
	if (pSt)
		*pSt = st;
	// anyone can create names in /tmp: only our own private regular file is an index
	// a second name could be any root file's, which an open would then change
	if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
	    (st.st_mode & (S_IWGRP | S_IWOTH))) {
		errno = EPERM;
		return -1;
	}
	return 1;
}

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_open"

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

#pragma pop_macro("MOLB_SOURCE")

int BDbRemovePath(const char *szPath)
{
	if (unlink(szPath) == 0 || errno == ENOENT)
		return 0;
	struct stat st;
	if (lstat(szPath, &st) != 0 || !S_ISDIR(st.st_mode))
		return -1;
	/* A directory anyone may have made at a fixed name in /tmp: moved aside, never
	 * emptied, so nothing of its contents is followed or lost. */
	static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	for (int attempt = 0; attempt < 100; attempt++) {
		unsigned char random[8];
		if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
			return -1;
		char aside[4096];
		int n = snprintf(aside, sizeof aside, "%s.stale.", szPath);
		if (n < 0 || static_cast<size_t>(n) + sizeof random >= sizeof aside) {
			errno = ENAMETOOLONG;
			return -1;
		}
		for (size_t i = 0; i < sizeof random; i++)
			aside[n + i] = kChars[random[i] % (sizeof kChars - 1)];
		aside[n + sizeof random] = '\0';
		struct stat taken;
		if (lstat(aside, &taken) == 0 || errno != ENOENT)
			continue;
		if (rename(szPath, aside) == 0)
			return 0;
		if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR)
			return -1;
	}
	errno = EEXIST;
	return -1;
}

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_sync"

int BDbSync(ZEPABDB *pDb)
{
	if (!pDb || !pDb->db) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (MOLB_FAULT(MOLB_FAULT_FSYNC) || pDb->db->sync(pDb->db, 0) != 0) {
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_PUT, err),
		                      "%s:%d errno=%d/%m, db->sync failed.", err);
	}
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_close"

int BDbCloseChecked(ZEPABDB *pDb)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int rc = 0;
	if (pDb->db) {
		// a full /tmp shows only when the cached pages are written: never drop that failure
		if (BDbSync(pDb) < 0)
			rc = -1;
		// an injected failure still releases the library's handle
		int closed = pDb->db->close(pDb->db);
		if (MOLB_FAULT(MOLB_FAULT_FCLOSE))
			closed = -1;
		if (closed != 0) {
			int err = errno;
			syslog(LOG_ERR, "%s:%d errno=%d/%m, db->close failed.", MOLB_SOURCE, __LINE__, err);
			if (int32_t code = BDbErrnoCode(BDB_CALL_CLOSE, err))
				MOLB_SET_ERROR(code);
			rc = -1;
		}
	}
	free(pDb);
	return rc;
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_set_close"

int BDbSetClose(ZEPABDB **ppHandles, int count)
{
	if (!ppHandles || count < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int rc = 0;
	for (int i = 0; i < count; i++) {
		if (ppHandles[i] && BDbCloseChecked(ppHandles[i]) < 0)
			rc = -1;
		ppHandles[i] = nullptr;
	}
	return rc;
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_set_open_existing"

int BDbSetOpenExisting(const BDBSETFILE *pFiles, int count, ZEPABDB **ppHandles)
{
	if (!pFiles || count <= 0 || !ppHandles) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	for (int i = 0; i < count; i++)
		ppHandles[i] = nullptr;
	for (int i = 0; i < count; i++) {
		ppHandles[i] = BDbOpenMode(pFiles[i].szPath, O_RDWR, pFiles[i].fDup, pFiles[i].mode);
		if (!ppHandles[i]) {
			// anything but a missing file is a damaged or planted one: logged, then replaced
			if (MOLBErrorGet() != MOLB_ERR_NO_FILE)
				syslog(LOG_ERR, "%s:%d %s cannot be used, so build the set anew. zepaerr=0x%04X",
				       MOLB_SOURCE, __LINE__, pFiles[i].szPath, MOLBErrorGet());
			MOLBErrorKept kept;
			BDbSetClose(ppHandles, count);
			return -1;
		}
	}
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_set_remove"

int BDbSetRemove(const BDBSETFILE *pFiles, int count)
{
	if (!pFiles || count < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int rc = 0;
	for (int i = 0; i < count; i++) {
		// unlink removes a planted symlink itself, never what it points to
		if (BDbRemovePath(pFiles[i].szPath) != 0) {
			syslog(LOG_ERR, "%s:%d unlink(%s) failed. errno=%d/%m", MOLB_SOURCE, __LINE__,
			       pFiles[i].szPath, errno);
			MOLB_SET_ERROR(errno == EACCES || errno == EPERM ? MOLB_ERR_PERMISSION
			                                                 : MOLB_ERR_REMOVE);
			rc = -1;
		}
	}
	return rc;
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_delete_pair"

int BDbDeletePair(ZEPABDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData)
{
	if (!pDb || !pDb->db || !pKey || cbKey <= 0 || !pData || cbData <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	DB *db = pDb->db;
	DBT key, data;
	ZEPABDbDBTSet(&key, pKey, cbKey);
	ZEPABDbDBTSet(&data, nullptr, 0);
	// walk the records under this key only, in their stored order
	int rc = db->seq(db, &key, &data, R_CURSOR);
	while (rc == 0 && key.size == static_cast<size_t>(cbKey) && memcmp(key.data, pKey, cbKey) == 0) {
		if (data.size == static_cast<size_t>(cbData) && memcmp(data.data, pData, cbData) == 0) {
			if (db->del(db, &key, R_CURSOR) != 0) {
				int err = errno;
				return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_DEL, err),
				                      "%s:%d errno=%d/%m, db->del failed.", err);
			}
			return 0;
		}
		rc = db->seq(db, &key, &data, R_NEXT);
	}
	if (rc < 0) {
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_SEQ, err),
		                      "%s:%d errno=%d/%m, db->seq failed.", err);
	}
	MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
	return -1;
}

#pragma pop_macro("MOLB_SOURCE")

int BDbRebuildFailed(void)
{
	switch (MOLBErrorGet()) {
	case MOLB_ERR_PERMISSION:
	case MOLB_ERR_RENAME:
	case MOLB_ERR_NO_SPACE:
	case MOLB_ERR_NO_MEMORY:
		break;
	default:
		MOLBErrorSet(MOLB_ERR_OPEN);
		break;
	}
	return -1;
}

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "molb_file.h"
#include "molb_unicode.h"
#include "user_db_files.h"

namespace zepa_user {

int32_t UserNameKey(const char *szName, char *szKey)
{
	int32_t cb = MOLBUnicodeUTF8StrUpper(szName, szKey, kNameKeySize);
	if (cb < 0)
		return -1;
	if (cb >= kNameKeySize) {
		szKey[0] = '\0';
		return 0;
	}
	return cb + 1;
}

bool UserDbFileIsSafe(const char *szPath, struct stat &st)
{
	if (lstat(szPath, &st) != 0)
		return false;
	return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

/* One index file opened for a read when it is safe, live and in step with its text
 * file; NULL otherwise (the caller then takes the path that rebuilds). */
ZEPABDB *OpenFresh(DbFile file)
{
	char path[1024];
	snprintf(path, sizeof path, "%s%s", kDbBase, kDbFiles[file].suffix);
	struct stat st, text;
	if (!UserDbFileIsSafe(path, st) || st.st_size < 8192 || stat(kDbFiles[file].text, &text) != 0)
		return nullptr;
	/* Read-only and as it is: an open for reading changes no permission bits. */
	ZEPABDB *pFile = static_cast<ZEPABDB *>(calloc(1, sizeof(ZEPABDB)));
	if (pFile == nullptr)
		return nullptr;
	BTREEINFO info = {};
	info.flags = R_DUP;
	pFile->db = dbopen(path, O_RDONLY | O_CLOEXEC, 0, DB_BTREE, kDbFiles[file].dup ? &info : nullptr);
	pFile->cursorType = BDB_CURSOR_NEXT;
	if (pFile->db == nullptr) {
		free(pFile);
		return nullptr;
	}
	/* the file read is the file checked */
	struct stat opened;
	int fd = pFile->db->fd(pFile->db);
	if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
	    ZEPABDbDeprecatedGet(pFile) != 0 || ZEPABDbIsNeedToRebuild(pFile, text.st_mtime) != 0) {
		ZEPABDbClose(pFile);
		return nullptr;
	}
	return pFile;
}

} // namespace

ZEPAUSERDB *UserDbReadOpen(unsigned files)
{
	int32_t savedError = MOLBError;
	ZEPAUSERDB *pDb = static_cast<ZEPAUSERDB *>(calloc(1, sizeof(ZEPAUSERDB)));
	if (pDb == nullptr) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	bool fresh = true;
	for (int f = 0; f < kDbFileCount && fresh; f++) {
		if ((files & (1u << f)) == 0)
			continue;
		Member(pDb, static_cast<DbFile>(f)) = OpenFresh(static_cast<DbFile>(f));
		fresh = Member(pDb, static_cast<DbFile>(f)) != nullptr;
	}
	if (fresh) {
		/* the probes' own failures are not the read's */
		MOLBError = savedError;
		return pDb;
	}
	ZEPAUserDBClose(pDb);
	return ZEPAUserDBOpen();
}

void UserDbReadClose(ZEPAUSERDB *pDb)
{
	ZEPAUserDBClose(pDb);
}

ReadFrame::~ReadFrame()
{
	if (db_ != nullptr)
		UserDbReadClose(db_);
	if (locked_)
		MOLBFileUnlock(0x10);
}

int32_t ReadFrame::Open(unsigned files)
{
	if (MOLBFileLock(0x10 | MOLB_LOCK_SH, 5) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_LOCK);
		return -1;
	}
	locked_ = true;
	db_ = UserDbReadOpen(files);
	if (db_ == nullptr) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 0;
}

int32_t ReadFrame::Close()
{
	if (db_ != nullptr)
		UserDbReadClose(db_);
	db_ = nullptr;
	if (locked_) {
		locked_ = false;
		if (MOLBFileUnlock(0x10) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
			return -1;
		}
	}
	return 0;
}

} // namespace zepa_user

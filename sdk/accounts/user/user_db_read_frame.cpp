#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include "account_txn.h"
#include "error_state.h"
#include "molb_file.h"
#include "user_db_files.h"
#include "zepa_user.h"

namespace zepa_user {

namespace {

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_read_open"

/* An index file kept open for reads, with what it and its text file looked like when it
 * was found live and in step. Another process changes a file only under the exclusive
 * "lock_pw", which no read overlaps, and every change moves its times. */
struct OpenFile {
	ZEPABDB *pFile = nullptr;
	struct stat st {};
	time_t textMtime = 0;
};
void Forget(int file);

/* Closed when the process ends, so that nothing of them outlives it unreleased. */
struct OpenFiles {
	OpenFile files[kDbFileCount];
	OpenFile &operator[](int file) { return files[file]; }
	~OpenFiles()
	{
		for (int f = 0; f < kDbFileCount; f++)
			Forget(f);
	}
};
OpenFiles gOpen;

bool SameFile(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
	       a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
	       a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void Forget(int file)
{
	if (gOpen[file].pFile != nullptr)
		ZEPABDbClose(gOpen[file].pFile);
	gOpen[file] = OpenFile();
}

/* One index file for a read when it is safe, live and in step with its text file; NULL
 * otherwise (the caller then takes the path that rebuilds). */
ZEPABDB *OpenFresh(DbFile file)
{
	char path[1024];
	snprintf(path, sizeof path, "%s%s", kDbBase, kDbFiles[file].suffix);
	struct stat st, text;
	if (!UserDbFileIsSafe(path, st) || st.st_size < 8192 || stat(kDbFiles[file].text, &text) != 0) {
		Forget(file);
		return nullptr;
	}
	OpenFile &open = gOpen[file];
	if (open.pFile != nullptr && SameFile(open.st, st) && open.textMtime == text.st_mtime)
		return open.pFile;
	Forget(file);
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
	if (fd < 0 || fstat(fd, &opened) != 0 || !SameFile(opened, st) ||
	    ZEPABDbDeprecatedGet(pFile) != 0 || ZEPABDbIsNeedToRebuild(pFile, text.st_mtime) != 0) {
		ZEPABDbClose(pFile);
		return nullptr;
	}
	open.pFile = pFile;
	open.st = st;
	open.textMtime = text.st_mtime;
	return pFile;
}

/* The user database for a read: the wanted index files alone when each is safe, live
 * and in step with its text file; otherwise the whole set through ZEPAUserDBOpen, which
 * rebuilds what is stale. The files opened alone stay open in the process between reads
 * and are taken again only while neither they nor their text files changed; *pfShared
 * tells the close which kind it got. NULL with the code set when neither works. */
ZEPAUSERDB *UserDbReadOpen(unsigned files, bool *pfShared)
{
	const int32_t savedError = MOLBError;
	ZEPAUSERDB *pDb = static_cast<ZEPAUSERDB *>(calloc(1, sizeof(ZEPAUSERDB)));
	if (pDb == nullptr) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	/* the live files may hold another program's open change: a copy is read instead */
	bool fresh = !zepa_accounts::AccountIndexReserved();
	for (int f = 0; f < kDbFileCount && fresh; f++) {
		if ((files & (1u << f)) == 0)
			continue;
		Member(pDb, static_cast<DbFile>(f)) = OpenFresh(static_cast<DbFile>(f));
		fresh = Member(pDb, static_cast<DbFile>(f)) != nullptr;
	}
	free(pDb);
	if (fresh) {
		/* the probes' own codes are not the read's */
		MOLBError = savedError;
		pDb = static_cast<ZEPAUSERDB *>(calloc(1, sizeof(ZEPAUSERDB)));
		if (pDb == nullptr) {
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return nullptr;
		}
		for (int f = 0; f < kDbFileCount; f++) {
			if (files & (1u << f))
				Member(pDb, static_cast<DbFile>(f)) = gOpen[f].pFile;
		}
		*pfShared = true;
		return pDb;
	}
	*pfShared = false;
	return ZEPAUserDBOpen();
}

#pragma pop_macro("MOLB_SOURCE")

void UserDbReadClose(ZEPAUSERDB *pDb, bool fShared)
{
	if (fShared)
		free(pDb);
	else
		ZEPAUserDBClose(pDb);
}

} // namespace

ReadFrame::~ReadFrame()
{
	if (db_ != nullptr)
		UserDbReadClose(db_, shared_);
}

int32_t ReadFrame::Open(unsigned files)
{
	/* a change that a kill cut off is rolled back, also one cut off while this read waited */
	if (zepa_accounts::AccountTxnLock(MOLB_LOCK_PW | MOLB_LOCK_SH) != 0)
		return -1;
	lock_.Adopt(MOLB_LOCK_PW);
	db_ = UserDbReadOpen(files, &shared_);
	if (db_ == nullptr) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 0;
}

int32_t ReadFrame::GetUserAndClose(const char *szKey, ZEPAUSER **ppUser)
{
	ZEPAUSER *pUser = nullptr;
	int32_t rc = szKey ? ZEPAUserDBGet(db_, szKey, &pUser) : -1;
	if (Close() != 0)
		rc = -1;
	if (rc != 0) {
		ZEPAUserFree(pUser);
		return -1;
	}
	*ppUser = pUser;
	return 0;
}

int32_t ReadFrame::Close()
{
	if (db_ != nullptr)
		UserDbReadClose(db_, shared_);
	db_ = nullptr;
	if (lock_.Release() != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	return 0;
}

} // namespace zepa_user

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "bdb_private.h"
#include "error_state.h"

namespace {

constexpr int kClaimTries = 100;
constexpr int kAwaited = -2;

bool SameInode(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* The first temporary of a build, created empty and exclusively and held with an
 * exclusive flock while the build runs, so that two processes never build into the same
 * temporaries. A descriptor; kAwaited when another process's build held it and has
 * ended; -1 with errno. */
int ClaimTemporary(const BDBSETFILE &file)
{
	for (int attempt = 0; attempt < kClaimTries; attempt++) {
		int fd = open(file.szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.mode);
		if (fd >= 0) {
			struct stat held, named;
			// a killed build's file is removed only under its flock: ours must still be
			// the file at that name once we hold it
			if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
			    lstat(file.szPath, &named) == 0 && SameInode(held, named))
				return fd;
			close(fd);
			continue;
		}
		if (errno != EEXIST)
			return -1;
		struct stat st;
		int safe = BDbFileIsSafe(file.szPath, &st);
		if (safe == 0)
			continue;
		if (safe < 0) {
			// planted by someone else: removed, never followed or opened
			if (BDbRemovePath(file.szPath) != 0)
				return -1;
			continue;
		}
		int other = open(file.szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (other < 0)
			continue;
		if (flock(other, LOCK_EX | LOCK_NB) != 0) {
			if (errno != EWOULDBLOCK) {
				close(other);
				return -1;
			}
			// another process builds the set right now: its result is awaited, not raced
			while (flock(other, LOCK_EX) != 0 && errno == EINTR) {
			}
			close(other);
			return kAwaited;
		}
		// left by a build that was killed: no process holds it any more
		struct stat held, named;
		if (fstat(other, &held) == 0 && lstat(file.szPath, &named) == 0 && SameInode(held, named))
			unlink(file.szPath);
		close(other);
	}
	errno = EAGAIN;
	return -1;
}

/* The whole set can be opened as it is. */
bool SetIsWhole(const BDBSETFILE *pFiles, int count)
{
	ZEPABDB *handles[BDB_SET_MAX] = {};
	MOLBErrorKept kept;
	bool whole = BDbSetOpenExisting(pFiles, count, handles) == 0;
	BDbSetClose(handles, count);
	return whole;
}

/* A set on disk only ever holds whole files: the temporaries go, and a live set that
 * cannot be opened whole goes too (as a first build of it would have left nothing). */
void Discard(const BDBSETFILE *pTemps, const BDBSETFILE *pLive, int count, ZEPABDB **ppHandles)
{
	MOLBErrorKept kept;
	BDbSetClose(ppHandles, count);
	for (int i = 0; i < count; i++)
		unlink(pTemps[i].szPath);
	if (!SetIsWhole(pLive, count)) {
		for (int i = 0; i < count; i++)
			BDbRetireFile(&pLive[i]);
		BDbSetRemove(pLive, count);
	}
}

/* The folder's entries reach the disk with the files they name. */
void SyncFolder(const char *szPath)
{
	std::string path(szPath);
	const std::string folder = dirname(path.data());
	int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return;
	if (fsync(fd) != 0)
		syslog(LOG_ERR, "%s:%d fsync(%s) failed. errno=%d/%m", MOLB_SOURCE, __LINE__, folder.c_str(),
		       errno);
	close(fd);
}

} // namespace

int BDbSetBuild(const BDBSETFILE *pTemps, const BDBSETFILE *pLive, int count, BDbSetFill fill,
                void *pContext)
{
	if (!pTemps || !pLive || count <= 0 || count > BDB_SET_MAX || !fill) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int claim = ClaimTemporary(pTemps[0]);
	if (claim == kAwaited)
		return 1;
	if (claim < 0) {
		syslog(LOG_ERR, "%s:%d cannot claim %s. errno=%d/%m", MOLB_SOURCE, __LINE__,
		       pTemps[0].szPath, errno);
		MOLB_SET_ERROR(errno == EACCES || errno == EPERM ? MOLB_ERR_PERMISSION : MOLB_ERR_OPEN);
		return -1;
	}

	ZEPABDB *handles[BDB_SET_MAX] = {};
	int rc = 0;
	for (int i = 0; i < count && rc == 0; i++) {
		// the rest of the temporaries may be left by a killed build, or planted
		if (i > 0 && BDbRemovePath(pTemps[i].szPath) != 0) {
			MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_REMOVE, "%s:%d unlink(%s) failed. errno=%d/%m",
			               pTemps[i].szPath, errno);
			rc = -1;
			break;
		}
		// the claimed file is empty: it is laid out anew where it stands
		handles[i] = BDbOpenMode(pTemps[i].szPath, O_RDWR | (i == 0 ? O_TRUNC : O_CREAT),
		                         pTemps[i].fDup, pTemps[i].mode);
		if (!handles[i] || ZEPABDbDeprecatedSet(handles[i], 0) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbOpen [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       pTemps[i].szPath, MOLBErrorGet());
			rc = -1;
		}
	}
	// complete, stamped and on disk before any of it takes a live name
	if (rc == 0)
		rc = fill(handles, pContext);
	if (rc == 0)
		rc = BDbSetClose(handles, count);
	if (rc != 0) {
		Discard(pTemps, pLive, count, handles);
		close(claim);
		return -1;
	}

	// The files replaced are told so, for the processes that still hold them.
	ZEPABDB *old[BDB_SET_MAX] = {};
	int32_t saved = MOLBErrorGet();
	for (int i = 0; i < count; i++) {
		struct stat st;
		if (lstat(pLive[i].szPath, &st) == 0 && S_ISDIR(st.st_mode))
			BDbRemovePath(pLive[i].szPath);
		else if (BDbFileIsSafe(pLive[i].szPath, nullptr) == 1)
			old[i] = BDbOpenMode(pLive[i].szPath, O_RDWR, pLive[i].fDup, pLive[i].mode);
	}
	MOLBErrorSet(saved);
	// The first file goes last: until it is in place the live set is the old one, or is
	// missing that file and so is never taken as whole.
	for (int k = 1; k <= count; k++) {
		int i = k % count;
		if (rename(pTemps[i].szPath, pLive[i].szPath) != 0) {
			int err = errno;
			MOLB_LOG_ERROR(LOG_ERR, err == EACCES ? MOLB_ERR_PERMISSION : MOLB_ERR_RENAME,
			               "%s:%d rename(%s, %s) = (%d)/%m", pTemps[i].szPath, pLive[i].szPath,
			               err);
			BDbSetClose(old, count);
			for (int j = 0; j < count; j++)
				unlink(pTemps[j].szPath);
			close(claim);
			return -1;
		}
	}
	SyncFolder(pLive[0].szPath);
	for (int i = 0; i < count; i++) {
		if (old[i] && ZEPABDbDeprecatedSet(old[i], 1) < 0)
			syslog(LOG_ERR, "%s:%d cannot mark %s replaced. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       pLive[i].szPath, MOLBErrorGet());
	}
	BDbSetClose(old, count);
	MOLBErrorSet(saved);
	close(claim);
	return 0;
}

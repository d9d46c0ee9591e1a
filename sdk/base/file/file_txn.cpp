/* The file change engine behind file_txn.h. Its parts report the source names they
 * always did (MOLB_SOURCE per section). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "error_state.h"
#include "fault_sim.h"
#include "file_rewrite.h"
#include "file_txn.h"

namespace molb {

namespace {

struct State {
	int depth = 0;
	bool kept[kFileTxnMaxFiles] = {};
	/* anything but a regular file where a file should be is none a writer replaces */
	bool named[kFileTxnMaxFiles] = {};
	/* the record, flocked while its change lives, so that no one takes it for a stale one */
	int fd = -1;
	/* a part failed after replacing files: the end is a roll-back, with this code */
	bool spoiled = false;
	int32_t spoilCode = 0;
};

State &Current()
{
	static State state;
	return state;
}

/* Closes the record's descriptor of the change that ends. */
void ReleaseRecord(State &state)
{
	if (state.fd >= 0)
		close(state.fd);
	state.fd = -1;
}

/* "<path>.undo" into buf; false when it does not fit. */
bool CopyPath(const char *szPath, char *buf, size_t cb)
{
	int n = snprintf(buf, cb, "%s.undo", szPath);
	return n > 0 && static_cast<size_t>(n) < cb;
}

/* Which files a change names (missing, or a regular file: a link, FIFO or folder in its
 * place is refused by every writer, and a copy of it could never be cleared) and which of
 * them it keeps a copy of; false, with the code, when a copy's name does not fit. */
bool NameFiles(const FileTxnSet &set, bool *pKept, bool *pNamed)
{
	char copy[4096];
	struct stat st;
	for (int i = 0; i < set.count; i++) {
		const bool exists = lstat(set.ppszFiles[i], &st) == 0;
		pNamed[i] = !exists || S_ISREG(st.st_mode);
		pKept[i] = pNamed[i] && exists;
		if (pNamed[i] && !CopyPath(set.ppszFiles[i], copy, sizeof copy)) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return false;
		}
	}
	return true;
}

/* fsync of the folder of path; no fault site, so that the sweeps keep their counts. */
int SyncFolder(const char *szPath)
{
	return SyncParentDir(szPath, false);
}

/* The same once for each folder of the files marked; -1 when one failed. */
int SyncFolders(const FileTxnSet &set, const bool *pMarked)
{
	int rc = 0;
	for (int i = 0; i < set.count; i++) {
		if (!pMarked[i])
			continue;
		const char *slash = strrchr(set.ppszFiles[i], '/');
		const size_t len = slash ? static_cast<size_t>(slash - set.ppszFiles[i]) : 0;
		bool seen = false;
		for (int j = 0; j < i && !seen; j++)
			seen = pMarked[j] && strncmp(set.ppszFiles[j], set.ppszFiles[i], len) == 0 &&
			       strrchr(set.ppszFiles[j], '/') == set.ppszFiles[j] + len;
		if (!seen && SyncFolder(set.ppszFiles[i]) != 0)
			rc = -1;
	}
	return rc;
}

/* Removes a copy when it is a regular file; true when gone. A copy that a record names
 * is a link to the file as it was, so it has that file's owner, whoever that is; one that
 * no record names is removed only when it is root's or this user's. */
bool RemoveCopy(const char *szCopy, bool fNamedByRecord)
{
	struct stat st;
	if (lstat(szCopy, &st) != 0)
		return errno == ENOENT;
	if (!S_ISREG(st.st_mode) || (!fNamedByRecord && st.st_uid != 0 && st.st_uid != geteuid()))
		return false;
	return unlink(szCopy) == 0 || errno == ENOENT;
}

/* The temporaries of the files that a change cut off left, removed by its recovery
 * before the record goes: the fixed names and "%s.XXXXXX", each only a regular file with
 * one link, root's or this user's, that no live rewrite holds; a link is never followed.
 * The caller holds the locks of the set, so that no writer of a fixed name is alive. */
void RemoveTemporaries(const FileTxnSet &set)
{
	for (int i = 0; i < set.tempCount; i++) {
		std::string dir, name;
		SplitPath(set.ppszTemps[i], dir, name);
		int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dfd < 0)
			continue;
		RemoveIfStale(dfd, name.c_str(), 0);
		close(dfd);
	}
	for (int i = 0; i < set.count; i++)
		RemoveStaleTemporaries(set.ppszFiles[i], 0);
}

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "file_txn_clear"

/* The copies of a committed change go, then the record. */
void Clear(const FileTxnSet &set, const bool *pKept, const bool *pNamed)
{
	char copy[4096];
	for (int i = 0; i < set.count; i++)
		if (pNamed[i] && pKept[i] && CopyPath(set.ppszFiles[i], copy, sizeof copy))
			RemoveCopy(copy, true);
	if (unlink(set.szRecord) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
	/* a power cut may still bring the record back: it is committed, and only cleared */
	SyncFolder(set.szRecord);
}

#pragma pop_macro("MOLB_SOURCE")

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "file_txn_undo"

/* Puts the files back by the flags (kept: the file existed, and a copy that stands holds
 * it; none: the file is new) and drops the derived data, then removes the record. A kept
 * file without its copy was never replaced, or is back already. -1 with errno when a file
 * could not be put back: the record then stays, so that the files it covers are never
 * taken for whole, and the next recovery goes on from there. */
int Undo(const FileTxnSet &set, const bool *pKept, const bool *pNamed)
{
	char copy[4096];
	int err = 0;
	for (int i = 0; i < set.count; i++) {
		const char *path = set.ppszFiles[i];
		if (!pNamed[i] || !CopyPath(path, copy, sizeof copy))
			continue;
		struct stat st;
		int rc = 0;
		if (!pKept[i]) {
			rc = !MOLB_FAULT(MOLB_FAULT_UNDO) && (unlink(path) == 0 || errno == ENOENT) ? 0 : -1;
		} else if (lstat(copy, &st) == 0) {
			if (S_ISREG(st.st_mode)) {
				rc = MOLB_FAULT(MOLB_FAULT_UNDO) ? -1 : rename(copy, path);
				/* a file no step replaced is its copy itself: rename left both names */
				if (rc == 0)
					RemoveCopy(copy, true);
			}
		} else if (errno != ENOENT) {
			/* a copy that cannot be looked at may still hold the old file */
			rc = -1;
		}
		if (rc != 0) {
			err = errno;
			syslog(LOG_ERR, "%s:%d cannot put back %s. errno:%d", MOLB_SOURCE, __LINE__, path, errno);
		}
	}
	/* a folder that is not there holds nothing to sync */
	if (SyncFolders(set, pNamed) != 0 && err == 0 && errno != ENOENT && errno != ENOTDIR)
		err = errno != 0 ? errno : EIO;
	if (set.pfnDropDerived)
		set.pfnDropDerived();
	if (err != 0) {
		/* the record stays: the files it covers are half changed, and the next operation
		 * puts back what is still missing */
		errno = err;
		return -1;
	}
	if (unlink(set.szRecord) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
	SyncFolder(set.szRecord);
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

} // namespace

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "file_txn_begin"

namespace {

/* Writes the record through a temporary linked into place, which fails when anything
 * stands at the record path, and never follows a link there. With replaceFd, the
 * descriptor of the record this process holds, the temporary is renamed over that record
 * instead (and over nothing else); once it is placed fdOut is set, also when the folder's
 * sync then fails. */
int WriteRecord(const FileTxnSet &set, const bool *pKept, const bool *pNamed, int &fdOut,
                int replaceFd = -1)
{
	char text[8192];
	size_t used = static_cast<size_t>(snprintf(text, sizeof text, "file change 1\n"));
	for (int i = 0; i < set.count; i++) {
		if (!pNamed[i])
			continue;
		int n = snprintf(text + used, sizeof text - used, "%s %s\n", pKept[i] ? "kept" : "none",
		                 set.ppszFiles[i]);
		if (n < 0 || static_cast<size_t>(n) >= sizeof text - used) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
		used += static_cast<size_t>(n);
	}
	char temp[4096];
	if (snprintf(temp, sizeof temp, "%s.XXXXXX", set.szRecord) >= static_cast<int>(sizeof temp)) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	int fd = MakeTempFile(temp);
	if (fd < 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d cannot create %s. errno:%d", temp,
		                      errno);
	}
	int rc = 0;
	const char *p = text;
	size_t left = used;
	while (rc == 0 && left > 0) {
		ssize_t n = write(fd, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			MOLB_SET_ERROR(errno == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
			rc = -1;
			break;
		}
		p += n;
		left -= static_cast<size_t>(n);
	}
	if (rc == 0 && fsync(fd) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		rc = -1;
	}
	if (rc == 0 && replaceFd >= 0) {
		/* one step from the old record to the new: never a moment without either */
		struct stat ours, at;
		if (fstat(replaceFd, &ours) != 0 || lstat(set.szRecord, &at) != 0 ||
		    ours.st_dev != at.st_dev || ours.st_ino != at.st_ino) {
			syslog(LOG_ERR, "%s:%d %s is no longer ours.", MOLB_SOURCE, __LINE__, set.szRecord);
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			rc = -1;
		} else if (rename(temp, set.szRecord) != 0) {
			syslog(LOG_ERR, "%s:%d cannot place %s. errno:%d", MOLB_SOURCE, __LINE__,
			       set.szRecord, errno);
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			rc = -1;
		} else {
			fdOut = fd;
			if (SyncFolder(set.szRecord) != 0) {
				MOLB_SET_ERROR(MOLB_ERR_WRITE);
				return -1;
			}
			return 0;
		}
	} else if (rc == 0 && link(temp, set.szRecord) != 0) {
		syslog(LOG_ERR, "%s:%d cannot place %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
		/* another process placed its record first: its change holds the set */
		MOLB_SET_ERROR(errno == EEXIST ? MOLB_ERR_LOCK : MOLB_ERR_OPEN);
		rc = -1;
	}
	unlink(temp);
	if (rc == 0 && SyncFolder(set.szRecord) != 0) {
		unlink(set.szRecord);
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		rc = -1;
	}
	/* the descriptor keeps the flock that MakeTempFile took: the record tells as live */
	if (rc == 0)
		fdOut = fd;
	else
		close(fd);
	return rc;
}

} // namespace

int FileTxn::Begin(const FileTxnSet &set)
{
	State &state = Current();
	if (state.depth > 0) {
		state.depth++;
		return 0;
	}
	if (set.count < 0 || set.count > kFileTxnMaxFiles) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	RemoveStaleTemporaries(set.szRecord, geteuid());
	/* what a killed rewrite of a file left, record or none (a live one holds its lock) */
	for (int i = 0; i < set.count; i++)
		RemoveStaleTemporaries(set.ppszFiles[i], 0);
	struct stat st;
	const int stood = lstat(set.szRecord, &st);
	if (stood == 0 || errno != ENOENT) {
		syslog(LOG_ERR, "%s:%d %s stands already.", MOLB_SOURCE, __LINE__, set.szRecord);
		/* another change, alive or waiting to be finished, is in the way as a lock would be:
		 * a caller tries again (it may have ended since) */
		const bool record = stood == 0 && S_ISREG(st.st_mode) &&
		                    (st.st_uid == 0 || st.st_uid == geteuid());
		MOLB_SET_ERROR(record ? MOLB_ERR_LOCK : MOLB_ERR_OPEN);
		return -1;
	}
	bool kept[kFileTxnMaxFiles] = {}, named[kFileTxnMaxFiles] = {}, made[kFileTxnMaxFiles] = {};
	char copy[4096];
	if (!NameFiles(set, kept, named))
		return -1;
	/* the record first: two processes that begin at once never both touch the copies */
	int fd = -1;
	if (WriteRecord(set, kept, named, fd) < 0)
		return -1;
	for (int i = 0; i < set.count; i++) {
		const char *path = set.ppszFiles[i];
		/* a copy that a cut-off change left is ours to replace; nothing else is: a link to
		 * the file itself is such a copy, whoever owns the file */
		struct stat kept_st;
		CopyPath(path, copy, sizeof copy);
		const bool same = kept[i] && lstat(path, &st) == 0 && lstat(copy, &kept_st) == 0 &&
		                  kept_st.st_dev == st.st_dev && kept_st.st_ino == st.st_ino;
		if (named[i] && !RemoveCopy(copy, same)) {
			syslog(LOG_ERR, "%s:%d %s is not ours. errno:%d", MOLB_SOURCE, __LINE__, copy, errno);
			unlink(set.szRecord);
			SyncFolder(set.szRecord);
			close(fd);
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
	}
	int rc = 0;
	for (int i = 0; i < set.count && rc == 0; i++) {
		if (!kept[i])
			continue;
		CopyPath(set.ppszFiles[i], copy, sizeof copy);
		made[i] = link(set.ppszFiles[i], copy) == 0;
		if (!made[i]) {
			syslog(LOG_ERR, "%s:%d cannot keep %s. errno:%d", MOLB_SOURCE, __LINE__,
			       set.ppszFiles[i], errno);
			MOLB_SET_ERROR(errno == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_OPEN);
			rc = -1;
		}
	}
	/* the copies reach the disk before any file is replaced */
	if (rc == 0 && SyncFolders(set, made) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		rc = -1;
	}
	if (rc != 0) {
		/* nothing was replaced: the record and the copies made go again */
		Clear(set, made, named);
		close(fd);
		return -1;
	}
	state.depth = 1;
	state.fd = fd;
	state.spoiled = false;
	memcpy(state.kept, kept, sizeof kept);
	memcpy(state.named, named, sizeof named);
	return 0;
}

int FileTxn::Widen(const FileTxnSet &set)
{
	State &state = Current();
	bool none = true;
	for (bool named : state.named)
		none = none && !named;
	if (state.depth != 1 || state.fd < 0 || !none || state.spoiled || set.count < 0 ||
	    set.count > kFileTxnMaxFiles) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	for (int i = 0; i < set.count; i++)
		RemoveStaleTemporaries(set.ppszFiles[i], 0);
	bool kept[kFileTxnMaxFiles] = {}, named[kFileTxnMaxFiles] = {}, made[kFileTxnMaxFiles] = {};
	char copy[4096];
	struct stat st;
	if (!NameFiles(set, kept, named))
		return -1;
	int fd = -1;
	const int placed = WriteRecord(set, kept, named, fd, state.fd);
	if (fd < 0)
		return -1;
	/* the record names the files now; until a file's copy is made its end leaves the file
	 * alone, as a recovery would (a kept file without its copy was never replaced) */
	ReleaseRecord(state);
	state.fd = fd;
	for (int i = 0; i < set.count; i++) {
		state.kept[i] = false;
		state.named[i] = named[i] && !kept[i];
	}
	if (placed < 0)
		return -1;
	for (int i = 0; i < set.count; i++) {
		const char *path = set.ppszFiles[i];
		struct stat kept_st;
		CopyPath(path, copy, sizeof copy);
		const bool same = kept[i] && lstat(path, &st) == 0 && lstat(copy, &kept_st) == 0 &&
		                  kept_st.st_dev == st.st_dev && kept_st.st_ino == st.st_ino;
		if (named[i] && !RemoveCopy(copy, same)) {
			syslog(LOG_ERR, "%s:%d %s is not ours. errno:%d", MOLB_SOURCE, __LINE__, copy, errno);
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
	}
	for (int i = 0; i < set.count; i++) {
		if (!kept[i])
			continue;
		CopyPath(set.ppszFiles[i], copy, sizeof copy);
		if (link(set.ppszFiles[i], copy) != 0) {
			syslog(LOG_ERR, "%s:%d cannot keep %s. errno:%d", MOLB_SOURCE, __LINE__,
			       set.ppszFiles[i], errno);
			MOLB_SET_ERROR(errno == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_OPEN);
			return -1;
		}
		made[i] = state.kept[i] = state.named[i] = true;
	}
	/* the copies reach the disk before any file is replaced */
	if (SyncFolders(set, made) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "file_txn_commit"

int FileTxn::Commit(const FileTxnSet &set)
{
	State &state = Current();
	if (state.depth == 0)
		return 0;
	if (state.depth > 1) {
		state.depth--;
		return 0;
	}
	if (state.spoiled) {
		const int32_t code = state.spoilCode;
		state.depth = 0;
		state.spoiled = false;
		Undo(set, state.kept, state.named);
		ReleaseRecord(state);
		MOLBErrorSet(code);
		return -1;
	}
	/* one write: a kill leaves the record with the mark or without it */
	static const char kMark[] = "commit\n";
	const off_t end = lseek(state.fd, 0, SEEK_END);
	if (end < 0 || write(state.fd, kMark, sizeof kMark - 1) != static_cast<ssize_t>(sizeof kMark - 1) ||
	    fsync(state.fd) != 0) {
		syslog(LOG_ERR, "%s:%d cannot mark %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord, errno);
		if (end >= 0 && ftruncate(state.fd, end) != 0)
			syslog(LOG_ERR, "%s:%d cannot take the mark back. errno:%d", MOLB_SOURCE, __LINE__, errno);
		MOLB_SET_ERROR(errno == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
		return -1;
	}
	state.depth = 0;
	Clear(set, state.kept, state.named);
	ReleaseRecord(state);
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

void FileTxn::RollBack(const FileTxnSet &set)
{
	State &state = Current();
	if (state.depth == 0)
		return;
	if (--state.depth > 0)
		return;
	state.spoiled = false;
	MOLBErrorKept kept;
	Undo(set, state.kept, state.named);
	ReleaseRecord(state);
}

bool FileTxn::Active()
{
	return Current().depth > 0;
}

void FileTxn::Forget()
{
	State &state = Current();
	ReleaseRecord(state);
	state = State{};
}

int FileTxn::Depth()
{
	return Current().depth;
}

void FileTxn::Spoil()
{
	State &state = Current();
	if (state.depth == 0 || state.spoiled)
		return;
	state.spoiled = true;
	state.spoilCode = MOLBErrorGet() != 0 ? MOLBErrorGet() : MOLB_ERR_WRITE;
}

bool FileTxn::Pending(const FileTxnSet &set)
{
	struct stat st;
	if (lstat(set.szRecord, &st) != 0)
		/* a path that cannot be looked at is no proof that no change is open */
		return errno != ENOENT;
	return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
}

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "file_txn_recover"

namespace {

constexpr std::string_view kHead = "file change 1\n";

/* The record's lines "kept PATH" and "none PATH" for the files of the set (a path the set
 * does not hold is never touched) and its last line "commit" once committed. The record
 * is written whole before any file changes and its mark by one write, yet a power cut can
 * still leave either cut short: a line without its end says nothing, so a cut record is
 * one not committed. -1 when the record cannot be read or is of another kind. */
int ReadRecord(const FileTxnSet &set, int fd, bool *pKept, bool *pNamed, bool &committed)
{
	char text[8192];
	size_t used = 0;
	for (;;) {
		ssize_t n = read(fd, text + used, sizeof text - used);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		used += static_cast<size_t>(n);
		if (used == sizeof text)
			return -1;
	}
	std::string_view rest(text, used);
	if (rest.size() < kHead.size())
		return kHead.substr(0, rest.size()) == rest ? 1 : -1;
	if (rest.substr(0, kHead.size()) != kHead)
		return -1;
	rest.remove_prefix(kHead.size());
	for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
		std::string_view line = rest.substr(0, end);
		rest.remove_prefix(end + 1);
		if (line == "commit" && rest.empty()) {
			committed = true;
			break;
		}
		if (line.size() < 5)
			return -1;
		bool kept = line.substr(0, 5) == "kept ";
		if (!kept && line.substr(0, 5) != "none ")
			return -1;
		for (int i = 0; i < set.count; i++) {
			if (line.substr(5) == set.ppszFiles[i]) {
				pNamed[i] = true;
				pKept[i] = kept;
			}
		}
	}
	return 1;
}

/* A file whose line was cut off was kept when its copy stands: the change made every copy
 * after its record, and removed any older one first. */
void KeptByCopy(const FileTxnSet &set, bool *pKept, bool *pNamed)
{
	char copy[4096];
	for (int i = 0; i < set.count; i++) {
		struct stat st;
		if (pNamed[i] || !CopyPath(set.ppszFiles[i], copy, sizeof copy) ||
		    lstat(copy, &st) != 0 || !S_ISREG(st.st_mode) ||
		    (st.st_uid != 0 && st.st_uid != geteuid()))
			continue;
		pNamed[i] = true;
		pKept[i] = true;
	}
}

int32_t UndoCode(int err)
{
	switch (err) {
	case EROFS:
		return MOLB_ERR_READ_ONLY;
	case EIO:
		return MOLB_ERR_IO;
	case ENOSPC:
		return MOLB_ERR_NO_SPACE;
	default:
		return MOLB_ERR_WRITE;
	}
}

} // namespace

bool FileTxn::Reserved(const FileTxnSet &set)
{
	if (Active())
		return false;
	int fd = open(set.szRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	/* the text first: only a record that names nothing is tried for its holder */
	char text[64];
	struct stat st;
	const ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
	                          (st.st_uid == 0 || st.st_uid == geteuid())
	                      ? pread(fd, text, sizeof text, 0)
	                      : -1;
	bool reserved = n == static_cast<ssize_t>(kHead.size()) &&
	                std::string_view(text, static_cast<size_t>(n)) == kHead;
	if (reserved)
		reserved = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
	close(fd);
	return reserved;
}

int FileTxn::Recover(const FileTxnSet &set)
{
	if (Active() || !Pending(set))
		return 0;
	int fd = open(set.szRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT)
			return 0;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
		close(fd);
		return 0;
	}
	/* held for the whole roll-back; a live writer holds it for its whole change */
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		close(fd);
		MOLB_SET_ERROR(MOLB_ERR_LOCK);
		return -1;
	}
	bool kept[kFileTxnMaxFiles] = {}, named[kFileTxnMaxFiles] = {}, committed = false;
	int rc = ReadRecord(set, fd, kept, named, committed);
	if (rc < 0) {
		close(fd);
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d cannot read %s. errno:%d",
		                      set.szRecord, errno);
	}
	/* before the record goes: a kill in between leaves it for the next one to finish */
	RemoveTemporaries(set);
	if (committed) {
		Clear(set, kept, named);
		close(fd);
		return 1;
	}
	syslog(LOG_NOTICE, "%s:%d a change cut off is rolled back (%s).", MOLB_SOURCE, __LINE__,
	       set.szRecord);
	KeptByCopy(set, kept, named);
	rc = Undo(set, kept, named);
	const int err = errno;
	close(fd);
	if (rc != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, UndoCode(err),
		                      "%s:%d %s stays: a file cannot be put back. errno:%d", set.szRecord,
		                      err);
	}
	return 1;
}

#pragma pop_macro("MOLB_SOURCE")

} // namespace molb

/*
 * Holds the per-process state of the one open change and the steps on disk it shares. Undo puts
 * files back from their copies and Clear drops the copies after a commit; both then remove the
 * record and fsync its folder. SyncFolder and SyncFolders make links, renames and unlinks durable
 * by fsyncing parent folders, skipping a folder that an earlier marked file shares.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "file_txn.h"

namespace molb {
namespace txn_detail {

void ReleaseRecord(State &state)
{
	if (state.fd >= 0)
		close(state.fd);
	state.fd = -1;
}

State &Current()
{
	// One per process and static, so every entry point sees the same change.
	static State state;
	return state;
}

bool CopyPath(const char *szPath, char *buf, size_t cb)
{
	int n = snprintf(buf, cb, "%s.undo", szPath);
	return n > 0 && static_cast<size_t>(n) < cb;
}

int SyncFolder(const char *szPath)
{
	char dir[4096];
	const char *slash = strrchr(szPath, '/');
	// Example: "/var/x.db" gives "/var", "x.db" gives ".", and "/x" gives "/"; a folder too long
	// for dir gives -1.
	if (slash == nullptr)
		snprintf(dir, sizeof dir, ".");
	else if (slash == szPath)
		snprintf(dir, sizeof dir, "/");
	else if (snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - szPath), szPath) >=
	         static_cast<int>(sizeof dir))
		return -1;
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int rc = fsync(fd);
	// errno is saved across close so that a caller's log shows the fsync error.
	int err = errno;
	close(fd);
	errno = err;
	return rc;
}

int SyncFolders(const FileTxnSet &set, const bool *pMarked)
{
	int rc = 0;
	for (int i = 0; i < set.count; i++) {
		if (!pMarked[i])
			continue;
		const char *slash = strrchr(set.ppszFiles[i], '/');
		const size_t len = slash ? static_cast<size_t>(slash - set.ppszFiles[i]) : 0;
		bool seen = false;
		// An earlier marked file shares the folder when it has the same prefix and its last slash
		// at the same place: "d/a" and "d/b" sync "d" once.
		for (int j = 0; j < i && !seen; j++)
			seen = pMarked[j] && strncmp(set.ppszFiles[j], set.ppszFiles[i], len) == 0 &&
			       strrchr(set.ppszFiles[j], '/') == set.ppszFiles[j] + len;
		if (!seen && SyncFolder(set.ppszFiles[i]) != 0)
			rc = -1;
	}
	return rc;
}

bool RemoveCopy(const char *szCopy, bool fNamedByRecord)
{
	struct stat st;
	if (lstat(szCopy, &st) != 0)
		return errno == ENOENT;
	if (!S_ISREG(st.st_mode) || (!fNamedByRecord && st.st_uid != 0 && st.st_uid != geteuid()))
		return false;
	return unlink(szCopy) == 0 || errno == ENOENT;
}

void Undo(const FileTxnSet &set, const bool *pKept, const bool *pNamed)
{
	char copy[4096];
	for (int i = 0; i < set.count; i++) {
		const char *path = set.ppszFiles[i];
		if (!pNamed[i] || !CopyPath(path, copy, sizeof copy))
			continue;
		struct stat st;
		int rc = 0;
		// A file that did not exist before is removed; one that is already missing is already back
		// as it was.
		if (!pKept[i]) {
			rc = unlink(path) == 0 || errno == ENOENT ? 0 : -1;
		} else if (lstat(copy, &st) == 0 && S_ISREG(st.st_mode)) {
			rc = rename(copy, path);
			/* a file no step replaced is its copy itself: rename left both names */
			if (rc == 0)
				RemoveCopy(copy, true);
		}
		if (rc != 0)
			syslog(LOG_ERR, "%s:%d cannot put back %s. errno:%d", MOLB_SOURCE, __LINE__, path, errno);
	}
	// The restored files reach the disk before the record goes, so a power cut before that point
	// leaves the record for recovery to finish.
	SyncFolders(set, pNamed);
	if (set.pfnDropDerived)
		set.pfnDropDerived();
	if (unlink(set.szRecord) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
	SyncFolder(set.szRecord);
}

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

} // namespace txn_detail

bool FileTxnActive()
{
	return txn_detail::Current().depth > 0;
}

} // namespace molb

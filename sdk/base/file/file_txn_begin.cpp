#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "file_txn.h"

namespace molb {

namespace {

using txn_detail::CopyPath;

/* Writes the record through a temporary linked into place, which fails when anything
 * stands at the record path, and never follows a link there. */
int WriteRecord(const FileTxnSet &set, const bool *pKept, const bool *pNamed, int &fdOut)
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
	if (rc == 0 && link(temp, set.szRecord) != 0) {
		syslog(LOG_ERR, "%s:%d cannot place %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
		/* another process placed its record first: its change holds the set */
		MOLB_SET_ERROR(errno == EEXIST ? MOLB_ERR_LOCK : MOLB_ERR_OPEN);
		rc = -1;
	}
	unlink(temp);
	if (rc == 0 && txn_detail::SyncFolder(set.szRecord) != 0) {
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

int FileTxnBegin(const FileTxnSet &set)
{
	txn_detail::State &state = txn_detail::Current();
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
	for (int i = 0; i < set.count; i++) {
		const bool exists = lstat(set.ppszFiles[i], &st) == 0;
		/* only a regular file is one a writer replaces: a link, FIFO or folder in its place
		 * is refused by every writer, and a copy of it could never be cleared */
		named[i] = !exists || S_ISREG(st.st_mode);
		kept[i] = named[i] && exists;
		if (named[i] && !CopyPath(set.ppszFiles[i], copy, sizeof copy)) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
	}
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
		if (named[i] && !txn_detail::RemoveCopy(copy, same)) {
			syslog(LOG_ERR, "%s:%d %s is not ours. errno:%d", MOLB_SOURCE, __LINE__, copy, errno);
			unlink(set.szRecord);
			txn_detail::SyncFolder(set.szRecord);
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
	if (rc == 0 && txn_detail::SyncFolders(set, made) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		rc = -1;
	}
	if (rc != 0) {
		/* nothing was replaced: the record and the copies made go again */
		txn_detail::Clear(set, made, named);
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

} // namespace molb

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string_view>

#include "error_state.h"
#include "file_txn.h"

namespace molb {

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
		if (pNamed[i] || !txn_detail::CopyPath(set.ppszFiles[i], copy, sizeof copy) ||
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

int FileTxnRecover(const FileTxnSet &set)
{
	if (FileTxnActive() || !FileTxnPending(set))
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
	txn_detail::RemoveTemporaries(set);
	if (committed) {
		txn_detail::Clear(set, kept, named);
		close(fd);
		return 1;
	}
	syslog(LOG_NOTICE, "%s:%d a change cut off is rolled back (%s).", MOLB_SOURCE, __LINE__,
	       set.szRecord);
	KeptByCopy(set, kept, named);
	rc = txn_detail::Undo(set, kept, named);
	const int err = errno;
	close(fd);
	if (rc != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, UndoCode(err),
		                      "%s:%d %s stays: a file cannot be put back. errno:%d", set.szRecord,
		                      err);
	}
	return 1;
}

} // namespace molb

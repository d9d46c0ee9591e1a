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

/* The record's lines "kept PATH" and "none PATH" for the files of the set (a path the set
 * does not hold is never touched) and its last line "commit" once committed. -1 when the
 * record cannot be read. */
int ReadRecord(const FileTxnSet &set, int fd, bool *pKept, bool *pNamed, bool &committed)
{
	char text[8192];
	ssize_t n = read(fd, text, sizeof text);
	if (n < 0)
		return -1;
	std::string_view rest(text, static_cast<size_t>(n));
	if (rest.substr(0, 14) != "file change 1\n")
		return -1;
	rest.remove_prefix(14);
	while (!rest.empty()) {
		size_t end = rest.find('\n');
		if (end == std::string_view::npos)
			return -1;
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
		syslog(LOG_ERR, "%s:%d cannot read %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	if (committed) {
		txn_detail::Clear(set, kept, named);
	} else {
		syslog(LOG_NOTICE, "%s:%d a change cut off is rolled back (%s).", MOLB_SOURCE, __LINE__,
		       set.szRecord);
		txn_detail::Undo(set, kept, named);
	}
	close(fd);
	return 1;
}

} // namespace molb

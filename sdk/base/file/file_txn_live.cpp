#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_txn.h"

namespace molb {

bool FileTxnLive(const FileTxnSet &set)
{
	int fd = open(set.szRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st;
	bool live = false;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()))
		/* the writer holds its flock from before the record is in place until it is gone */
		live = flock(fd, LOCK_SH | LOCK_NB) != 0;
	close(fd);
	return live;
}

} // namespace molb

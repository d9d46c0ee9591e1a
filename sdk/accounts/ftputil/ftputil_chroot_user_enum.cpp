#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "account_txn.h"
#include "error_state.h"
#include "ftputil_private.h"
#include "molb_file.h"
#include "zepa_ftputil.h"

int ZEPAFTPEnumChrootUser(MOLBSZLIST **ppList)
{
	if (ppList == NULL || *ppList == NULL)
		return -1;
	/* never the list of a change cut off, nor of one under way */
	zepa_accounts::AccountLock lock;
	if (lock.Take(MOLB_LOCK_PW, MOLB_LOCK_SH) < 0)
		return -1;
	/* a FIFO in the list's place would block the read, and every writer behind its lock */
	const int fd = open(ftputil::kChrootList, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	struct stat st;
	if (fd >= 0 && (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))) {
		close(fd);
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s(%d) %s is no file\n",
		                      ftputil::kChrootList);
	}
	molb::FilePtr file(fd >= 0 ? fdopen(fd, "r") : nullptr);
	if (!file) {
		if (fd >= 0)
			close(fd);
		if (errno == ENOENT)
			return 0;
		syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", MOLB_SOURCE, __LINE__, strerror(errno));
		return -1;
	}
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		const char *szName = ftputil::LineName(reader);
		if (szName == NULL)
			continue;
		if (MOLBSzListPush(ppList, szName) < 0) {
			syslog(LOG_ERR, "%s(%d) MOLBSzListPush failed!! err=[%d]", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
	}
	/* A read that stopped early would pass for a shorter list. */
	if (reader.Failed()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_READ, "%s(%d) getline failed!! err=[%s]\n",
		                      strerror(errno));
	}
	return (*ppList)->cItems;
}

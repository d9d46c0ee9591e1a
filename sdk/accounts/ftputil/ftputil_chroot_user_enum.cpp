#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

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
	molb::FilePtr file(fopen(ftputil::kChrootList, "r"));
	if (!file) {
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
		syslog(LOG_ERR, "%s(%d) getline failed!! err=[%s]\n", MOLB_SOURCE, __LINE__, strerror(errno));
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return (*ppList)->cItems;
}

#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "account_txn.h"
#include "error_state.h"
#include "ftputil_private.h"
#include "molb_file.h"
#include "zepa_ftputil.h"

int ZEPAFTPDeleteChrootUser(MOLBSZLIST *pList)
{
	if (pList == NULL)
		return -1;
	/* a roll-back of a change cut off before this write would otherwise undo it */
	zepa_accounts::AccountLock lock;
	/* a write under the locks is part of the change their hold makes: a caller's kill
	 * later in the hold takes it back with the rest */
	if (lock.Take(MOLB_LOCK_ACCOUNTS, MOLB_LOCK_EX) < 0 || zepa_accounts::AccountHoldJoin() < 0)
		return -1;
	molb::FileRewrite rw(ftputil::kChrootList);
	int rc = rw.Open("r", molb::FileRewrite::kMissingReported);
	if (rc == molb::FileRewrite::kMissing)
		return 0;
	if (rc != 0) {
		syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", __func__, __LINE__, strerror(errno));
		return -1;
	}
	if (rw.Begin() != 0)
		return -1;
	while (rw.NextLine()) {
		const char *szName = ftputil::LineName(rw.Line());
		if (szName == NULL)
			continue;
		bool drop = false;
		for (int32_t i = 0; i < pList->cItems && !drop; i++)
			drop = ftputil::Holds(pList, i, szName);
		if (!drop && rw.WriteLine(szName) != 0)
			return -1;
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0 || rw.Commit() != 0)
		return -1;
	return 0;
}

#include <string.h>

#include <vector>

#include "account_txn.h"
#include "error_state.h"
#include "ftputil_private.h"
#include "molb_file.h"
#include "zepa_ftputil.h"

namespace {

/* A name that would not read back as itself: no name, a comment, or more than one line. */
bool IsListable(const char *szName)
{
	return szName[0] != '\0' && szName[0] != '#' && !molb::HasLineBreak(szName);
}

}

int ZEPAFTPAddChrootUser(MOLBSZLIST *pList)
{
	if (pList == NULL)
		return -1;
	for (int32_t i = 0; i < pList->cItems; i++) {
		if (!IsListable(SzMOLBSzListGet(pList, i))) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
	}
	/* a roll-back of a change cut off before this write would otherwise undo it */
	zepa_accounts::AccountLock lock;
	/* a write under the locks is part of the change their hold makes: a caller's kill
	 * later in the hold takes it back with the rest */
	if (lock.Take(MOLB_LOCK_ACCOUNTS, MOLB_LOCK_EX) < 0 || zepa_accounts::AccountHoldJoin() < 0)
		return -1;
	molb::FileRewrite rw(ftputil::kChrootList);
	/* Only a file that does not exist is created: one that cannot be read is kept. */
	if (rw.Open("r", molb::FileRewrite::kMissingCreates) != 0 || rw.Begin() != 0)
		return -1;

	/* The caller's list changes only once the file has. */
	std::vector<bool> listed(static_cast<size_t>(pList->cItems), false);
	while (rw.NextLine()) {
		const char *szName = ftputil::LineName(rw.Line());
		if (szName == NULL)
			continue;
		if (rw.WriteLine(szName) != 0)
			return -1;
		for (int32_t i = 0; i < pList->cItems; i++)
			if (!listed[i] && ftputil::Holds(pList, i, szName))
				listed[i] = true;
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	for (int32_t i = 0; i < pList->cItems; i++)
		if (!listed[i] && rw.WriteLine(SzMOLBSzListGet(pList, i)) != 0)
			return -1;
	if (rw.Commit() != 0)
		return -1;
	for (int32_t i = pList->cItems - 1; i >= 0; i--)
		if (listed[i])
			SzMOLBSzListRemove(pList, i);
	return 0;
}

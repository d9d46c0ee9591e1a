/*
 * Clears the handle's slot, then rolls back or commits the account file transaction; a null or
 * unrecorded handle returns 0, and a failed commit is rolled back and returns -1.
 */
#include "account_txn.h"
#include "share_private.h"

int32_t ShareChangeEnd(ZEPASHAREDB *pDb, bool fCommit)
{
	ZEPASHAREDB **slot = ShareChangeSlot(pDb);
	if (!pDb || !slot)
		return 0;
	*slot = nullptr;
	const molb::FileTxnSet &set = zepa_accounts::AccountTxnSet();
	if (!fCommit) {
		molb::FileTxnRollBack(set);
		return 0;
	}
	if (molb::FileTxnCommit(set) == 0)
		return 0;
	molb::FileTxnRollBack(set);
	return -1;
}

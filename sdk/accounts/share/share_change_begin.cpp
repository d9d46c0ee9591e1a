/*
 * Starts the account file transaction for a handle and records it in a free slot of
 * ShareChangeSlot's table; a recorded handle returns 0 at once, and a full table gives
 * MOLB_ERR_NO_MEMORY.
 */
#include "account_txn.h"
#include "error_state.h"
#include "share_private.h"

int32_t ShareChangeBegin(ZEPASHAREDB *pDb)
{
	if (ShareChangeSlot(pDb))
		return 0;
	ZEPASHAREDB **slot = ShareChangeSlot(nullptr);
	if (!slot) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (molb::FileTxnBegin(zepa_accounts::AccountTxnSet()) < 0)
		return -1;
	*slot = pDb;
	return 0;
}

#include <stdlib.h>

#include "account_txn.h"
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

void ZEPAShareDBClose(ZEPASHAREDB *pDb)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return;
	}
	/* a close reports nothing: it must not hide the code of the failure it follows */
	MOLBErrorKept kept;
	if (pDb->pDb)
		ZEPABDbClose(pDb->pDb);
	/* a change the handle never dumped is undone: smb.conf and the index agree again */
	zepa_accounts::AccountHandleChangeClose(pDb);
	free(pDb);
}

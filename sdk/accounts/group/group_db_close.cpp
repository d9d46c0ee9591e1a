#include <stdlib.h>

#include "account_txn.h"
#include "bdb_private.h"
#include "error_state.h"
#include "group_private.h"
#include "zepa_group_db.h"

void ZEPAGroupDBClose(ZEPAGROUPDB *pDb)
{
	if (!pDb)
		return;
	/* a close reports nothing: it must not hide the code of the failure it follows */
	MOLBErrorKept kept;
	ZEPABDB *handles[3] = {pDb->pGRPName, pDb->pGRPGID, pDb->pGRPDesc};
	BDbSetClose(handles, 3);
	/* a change the handle never dumped is undone: the group files and the index agree again */
	zepa_accounts::AccountHandleChangeClose(pDb);
	free(pDb);
}

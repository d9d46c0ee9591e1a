#include <stdlib.h>

#include "account_txn.h"
#include "error_state.h"
#include "user_private.h"

int ZEPAUserDBClose(ZEPAUSERDB *pDb)
{
	if (!pDb)
		return 0;
	/* a close reports nothing: it must not hide the code of the failure it follows */
	MOLBErrorKept kept;
	ZEPABDB **order[] = {&pDb->pPWDName, &pDb->pPWDUID, &pDb->pPWDSMB, &pDb->pPWDZepaser,
	                     &pDb->pPWDShadow};
	for (ZEPABDB **slot : order) {
		if (*slot)
			ZEPABDbClose(*slot);
		*slot = nullptr;
	}
	/* a change the handle never dumped is undone: the user files and the index agree again */
	zepa_accounts::AccountHandleChangeClose(pDb);
	free(pDb);
	return 0;
}

#include <stdlib.h>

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
	free(pDb);
	return 0;
}

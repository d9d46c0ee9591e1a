#include <stdlib.h>

#include "user_private.h"

int ZEPAUserDBClose(ZEPAUSERDB *pDb)
{
	if (!pDb)
		return 0;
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

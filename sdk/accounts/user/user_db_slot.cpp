/*
 * Gives the ZEPAUSERDB handle slot for a file index; any index other than 0 to 3 gives pPWDUID.
 */
#include "user_private.h"

ZEPABDB **UserDBSlot(ZEPAUSERDB *pDb, int index)
{
	switch (index) {
	case 0:
		return &pDb->pPWDName;
	case 1:
		return &pDb->pPWDZepaser;
	case 2:
		return &pDb->pPWDShadow;
	case 3:
		return &pDb->pPWDSMB;
	default:
		return &pDb->pPWDUID;
	}
}

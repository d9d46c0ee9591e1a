#include <stdlib.h>

#include "bdb_private.h"
#include "group_private.h"
#include "zepa_group_db.h"

void ZEPAGroupDBClose(ZEPAGROUPDB *pDb)
{
	if (!pDb)
		return;
	ZEPABDB *handles[3] = {pDb->pGRPName, pDb->pGRPGID, pDb->pGRPDesc};
	BDbSetClose(handles, 3);
	free(pDb);
}

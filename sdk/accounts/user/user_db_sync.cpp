/*
 * Syncs each non-null handle and keeps trying after a failure; returns -1 if any sync failed.
 */
#include "user_private.h"

int UserDBSync(ZEPAUSERDB *pDb)
{
	int rc = 0;
	for (int i = 0; i < USER_DB_FILE_COUNT; i++) {
		ZEPABDB *db = *UserDBSlot(pDb, i);
		if (db && BDbSync(db) < 0)
			rc = -1;
	}
	return rc;
}

// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_open"

#include <stdlib.h>
#include <syslog.h>

#include "error_state.h"
#include "fault_sim.h"
#include "user_private.h"

int ZEPAUserDBOpenFile(ZEPAUSERDB **ppDb, const char *szBase)
{
	if (!ppDb || !szBase || !*szBase) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ZEPAUSERDB *pDb = MOLB_FAULT(MOLB_FAULT_ALLOC)
	                      ? nullptr
	                      : static_cast<ZEPAUSERDB *>(calloc(1, sizeof(ZEPAUSERDB)));
	if (!pDb) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_MEMORY, "%s:%d errno=%d/%m, malloc failed",
		                      errno);
	}
	UserDBFiles set(szBase);
	ZEPABDB *handles[USER_DB_FILE_COUNT];
	int created = 0;
	// a set is built under temporaries and moved in whole, never filled where it is read
	for (int attempt = 0; BDbSetOpenExisting(set.files, USER_DB_FILE_COUNT, handles) < 0; attempt++) {
		int built = attempt < 3 ? UserDBBuildSet(szBase) : -1;
		if (built < 0) {
			if (attempt >= 3)
				MOLB_SET_ERROR(MOLB_ERR_OPEN);
			syslog(LOG_ERR, "%s:%d ZEPABDbOpen [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       szBase, MOLBErrorGet());
			free(pDb);
			return -1;
		}
		created |= built == 0;
	}
	for (int i = 0; i < USER_DB_FILE_COUNT; i++)
		*UserDBSlot(pDb, i) = handles[i];
	if (*ppDb)
		ZEPAUserDBClose(*ppDb);
	*ppDb = pDb;
	return created ? 1 : 0;
}

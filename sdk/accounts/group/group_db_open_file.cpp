// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "group_db_open"

#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include "bdb_private.h"
#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBOpenFile(ZEPAGROUPDB **ppDb, const char *szBase)
{
	if (!ppDb || !szBase) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	GroupDbFiles files(szBase);
	if (!files.ok) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ZEPAGROUPDB *db = static_cast<ZEPAGROUPDB *>(calloc(1, sizeof(ZEPAGROUPDB)));
	if (!db) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	ZEPABDB *handles[3] = {};
	int fCreated = 0;
	/* a set is built under temporaries and moved in whole: never a partial index */
	for (int attempt = 0; BDbSetOpenExisting(files.set, 3, handles) < 0; attempt++) {
		int built = attempt < 3 ? GroupDbBuildSet(szBase) : -1;
		if (built < 0) {
			if (attempt >= 3)
				MOLB_SET_ERROR(MOLB_ERR_OPEN);
			syslog(LOG_ERR, "%s:%d ZEPABDbOpen [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       szBase, MOLBErrorGet());
			free(db);
			return -1;
		}
		fCreated |= built == 0;
	}
	db->pGRPName = handles[0];
	db->pGRPGID = handles[1];
	db->pGRPDesc = handles[2];
	ZEPAGroupDBClose(*ppDb);
	*ppDb = db;
	return fCreated ? 1 : 0;
}

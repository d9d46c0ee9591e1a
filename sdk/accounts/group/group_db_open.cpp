#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include "account_txn.h"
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
	if (BDbSetOpen(files.set, 3, handles, &fCreated) < 0) {
		free(db);
		return -1;
	}
	db->pGRPName = handles[0];
	db->pGRPGID = handles[1];
	db->pGRPDesc = handles[2];
	/* a set made here is filled whole or not kept: never a partial index */
	if (fCreated && ZEPAGroupDBBuild(db) < 0) {
		MOLBErrorKept kept;
		ZEPAGroupDBClose(db);
		BDbSetRemove(files.set, 3);
		return -1;
	}
	ZEPAGroupDBClose(*ppDb);
	*ppDb = db;
	return fCreated ? 1 : 0;
}

ZEPAGROUPDB *ZEPAGroupDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
	ZEPAGROUPDB *db = nullptr;
	if (ZEPAGroupDBOpenFile(&db, ZEPA_GROUP_DB_BASE) == 0)
		ZEPAGroupDBCheckAndRebuild(&db);
	return db;
}

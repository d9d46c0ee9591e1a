/*
 * Removes one non-built-in group from the gid, name and description indexes, in that order. It
 * first unpacks the group's line to learn its gid. An entry already missing from any of the three
 * indexes is not treated as a failure. Built-in gids are refused with MOLB_ERR_GROUP_BUILTIN.
 */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "account_txn.h"
#include "bdb_private.h"
#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

namespace {

/* An absent record is no failure here. */
bool Gone(int rc)
{
	// A nonzero rc passes only when the error state says the record was not found.
	return rc == 0 || MOLBErrorGet() == MOLB_ERR_NOT_FOUND;
}

}

int32_t ZEPAGroupDBDelete(ZEPAGROUPDB *pDb, const char *szKey, int32_t cbKey)
{
	if (!pDb || !pDb->pGRPName || !pDb->pGRPGID || !pDb->pGRPDesc || !szKey || cbKey < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (memchr(szKey, '\\', cbKey))
		return -1;
	BDbBuffer line;
	if (ZEPABDbGet(pDb->pGRPName, szKey, cbKey + 1, &line.p, &line.cb) < 0 || !line.Text()) {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_NOT_FOUND);
		return -1;
	}
	GroupPtr group;
	ZEPAGROUP *g = nullptr;
	int rc = ZEPAGroupDBUnpack(line.Text(), &g);
	group.reset(g);
	if (rc < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupDBUnpack failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	// ZEPAGroupDBSet relies on this code and runs its own checks before accepting this refusal.
	if ((uint32_t)group->gid < ZEPA_GID_FIRST_FREE) {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_BUILTIN);
		return -1;
	}
	/* only this group's entry: another group may share the gid */
	char szGid[16];
	// Gid 42 becomes "000042", and cbGid is 7 including the NUL; this is the same key form
	// ZEPAGroupDBSet writes.
	int cbGid = snprintf(szGid, sizeof szGid, "%06d", group->gid) + 1;
	// The change is begun only after every check has passed, so a refused delete begins nothing.
	if (zepa_accounts::AccountHandleChangeBegin(pDb) < 0)
		return -1;
	if (!Gone(BDbDeletePair(pDb->pGRPGID, szGid, cbGid, szKey, cbKey + 1)))
		return -1;
	if (!Gone(ZEPABDbDelete(pDb->pGRPName, szKey, cbKey + 1)))
		return -1;
	if (!Gone(ZEPABDbDelete(pDb->pGRPDesc, szKey, cbKey + 1)))
		return -1;
	return 0;
}

#include <string.h>
#include <syslog.h>

#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBGetByCursor(ZEPAGROUPDB *pDb, ZEPAGROUP **ppGroup, int32_t kindMask,
                               int32_t fAllGroups)
{
	if (!pDb || !pDb->pGRPName || !ppGroup) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	BDbBuffer key, value;
	for (bool skipped = false;; skipped = true) {
		/* past a record passed over the walk steps on in its direction: read from the
		 * same place again, a first record that sorts before the meta records would
		 * come back for ever */
		int &type = pDb->pGRPName->cursorType;
		if (skipped && (type == BDB_CURSOR_FIRST || type == BDB_CURSOR_CURRENT))
			type = BDB_CURSOR_NEXT;
		else if (skipped && type == BDB_CURSOR_LAST)
			type = BDB_CURSOR_PREV;
		if (ZEPABDbCursorGet(pDb->pGRPName, 1, &key.p, &key.cb, &value.p, &value.cb) < 0) {
			if (MOLBErrorGet() != MOLB_ERR_DB_END)
				MOLB_SET_ERROR(MOLB_ERR_GROUP_NOT_FOUND);
			return -1;
		}
		/* a damaged record is an error, never a read past its end */
		if (!value.Text()) {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			syslog(LOG_ERR, "%s:%d ZEPAGroupDBUnpack failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		if (ZEPAGroupDBUnpack(value.Text(), ppGroup) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAGroupDBUnpack failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		int32_t kind = memchr(key.p, '\\', key.cb) ? ZEPA_GROUP_DOMAIN : ZEPA_GROUP_LOCAL;
		if (!(kind & kindMask))
			continue;
		const ZEPAGROUP *g = *ppGroup;
		if (!fAllGroups && (kindMask & ZEPA_GROUP_LOCAL) && kind == ZEPA_GROUP_LOCAL &&
		    (uint32_t)g->gid < ZEPA_GID_FIRST_FREE && strcmp(g->szName, "users") != 0)
			continue;
		return 0;
	}
}

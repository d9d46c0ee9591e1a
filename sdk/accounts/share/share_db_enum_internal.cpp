/*
 * Walks the share index from its first record and pushes the name of each share the filter accepts
 * (filter result 0) onto *ppList. It returns the number pushed, or -1 on failure. One ZEPASHARE
 * buffer is reused by every unpack and freed once at the end.
 */
#include <errno.h>
#include <syslog.h>

#include "error_state.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBEnumInternal(ZEPASHAREDB *pDb, MOLBSZLIST **ppList, ZEPASHAREENUMOPS *pOps,
                                void *pContext, int32_t flags)
{
	// The begin and end callbacks come as a pair or not at all: !a != !b rejects exactly one of
	// them being set.
	if (!pDb || !pDb->pDb || !ppList || !*ppList || !pOps || !pOps->pfnFilter ||
	    !pOps->pfnBegin != !pOps->pfnEnd) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (pOps->pfnBegin && pOps->pfnBegin(pOps, pContext) != 0)
		return -1;
	ZEPASHARE *pShare = nullptr;
	int32_t count = 0;
	if (ZEPABDbCursorSetType(pDb->pDb, BDB_CURSOR_FIRST) < 0)
		count = -1;
	while (count >= 0) {
		if (ZEPAShareDBCursorGet(pDb, &pShare) < 0) {
			/* only the end of the data ends a walk well */
			if (MOLBErrorGet() != MOLB_ERR_DB_END)
				count = -1;
			break;
		}
		// The cursor moves on before filtering, so a rejected record does not stop the walk at the
		// same place.
		ZEPABDbCursorSetType(pDb->pDb, BDB_CURSOR_NEXT);
		if (pOps->pfnFilter(pOps, pShare, flags) != 0)
			continue;
		if (MOLBSzListPush(ppList, pShare->szName) < 0) {
			syslog(LOG_WARNING, "%s:%d MOLBSzListPush error. errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
			count = -1;
			break;
		}
		count++;
	}
	// End runs whenever begin succeeded, including after a failed walk.
	if (pOps->pfnEnd)
		pOps->pfnEnd(pOps);
	ZEPAShareFree(pShare);
	return count;
}

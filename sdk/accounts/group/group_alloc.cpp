/*
 * Unpacks a group line into a new group; a failed unpack frees any partial result.
 */
#include "group_private.h"
#include "zepa_group_db.h"

ZEPAGROUP *ZEPAGroupAlloc(const char *szLine)
{
	if (!szLine) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	ZEPAGROUP *g = nullptr;
	if (ZEPAGroupDBUnpack(szLine, &g) < 0) {
		ZEPAGroupFree(g);
		return nullptr;
	}
	return g;
}

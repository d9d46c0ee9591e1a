#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t GroupDBLoadHash(ZEPABDB *pDb, MOLBSZHASH **ppHash)
{
	if (!pDb || !ppHash || !*ppHash) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (ZEPABDbCursorSetType(pDb, BDB_CURSOR_FIRST) < 0)
		return -1;
	BDbBuffer key, value;
	for (;;) {
		if (ZEPABDbCursorGet(pDb, 1, &key.p, &key.cb, &value.p, &value.cb) < 0)
			break;
		ZEPABDbCursorSetType(pDb, BDB_CURSOR_NEXT);
		const char *k = static_cast<const char *>(key.p);
		/* keys and values are text with their NUL; anything else is no pair of ours */
		if (key.cb <= 0 || k[key.cb - 1] != '\0' || !value.Text()) {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			return -1;
		}
		if (MOLBSzHashSetValue(ppHash, k, value.Text()) < 0)
			return -1;
	}
	/* an index with no pairs is an empty hash, not a failure */
	return MOLBErrorGet() == MOLB_ERR_DB_END ? 0 : -1;
}

/*
 * Empties the parsed pairs for section type 0 or the raw lines for type 1, skipping collections
 * that are already empty.
 */
#include "zepa_share_db.h"

void ShareDBClearOne(MOLBSZLIST *pLines, MOLBSZHASH *pPairs, int32_t secType)
{
	if (!pLines || !pPairs)
		return;
	if (secType == 0 && pPairs->cKeys > 0)
		MOLBSzHashClear(pPairs);
	else if (secType == 1 && pLines->cItems > 0)
		MOLBSzListClear(pLines);
}

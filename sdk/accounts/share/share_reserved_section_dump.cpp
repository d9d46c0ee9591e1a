/*
 * Writes a packed reserved section back as smb.conf text. The value unpacks into a list: its first
 * item becomes the "[name]" header and each later item a tab-indented line.
 */
#include <stdlib.h>
#include <syslog.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "zepa_list_db.h"
#include "zepa_share_db.h"

int32_t ReservedSectionDump(FILE *pOut, const void *pValue, int32_t cbValue)
{
	if (!pOut || !pValue || cbValue <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBSZLIST *pList = ZEPAListDBUnpack(pValue, cbValue);
	if (!pList) {
		syslog(LOG_ERR, "%s:%d errno=%d ZEPAListDBUnpack() failed!!", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	int32_t rc = 0;
	// Stops at the first failed write, and rc carries that failure out.
	for (int32_t i = 0; rc == 0 && i < pList->cItems; i++) {
		const char *item = SzMOLBSzListGet(pList, i);
		/* a stored line with a line break would add a line of its own to smb.conf */
		if (molb::HasLineBreak(item)) {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			rc = -1;
			break;
		}
		rc = molb::WriteStreamFormat(pOut, i == 0 ? "[%s]%s\n" : "\t%s%s\n", item, "");
	}
	// An empty list is malformed, since a section needs at least its header line.
	if (pList->cItems == 0) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		rc = -1;
	}
	MOLBSzListFree(pList);
	return rc;
}

/*
 * Returns the index of the first entry whose name matches, or UPDTFail's result for a null
 * argument or an unknown name.
 */
#include "patch_private.h"

int GetIdxByName(const char *name, const FISENTRY *entries, int n)
{
	if (!name || !entries)
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	for (int i = 0; i < n; i++) {
		if (UPDTEntryNameIs(entries[i], name))
			return i;
	}
	return UPDTFail("%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
}

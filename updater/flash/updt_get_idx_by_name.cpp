#include <syslog.h>

#include "patch_private.h"

int GetIdxByName(const char *name, const FISENTRY *entries, int n)
{
	if (!name || !entries) {
		syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
		return -1;
	}
	for (int i = 0; i < n; i++) {
		if (UPDTEntryNameIs(entries[i], name))
			return i;
	}
	syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
	return -1;
}

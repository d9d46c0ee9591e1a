/*
 * Maps a partition name, ignoring case, to its device path in gMtdDevTable, and logs and returns
 * null for a null or unknown name.
 */
#include <strings.h>
#include <syslog.h>

#include "patch.h"
#include "updt_state.h"

const char *SzUPDTGetDeviceByName(const char *name)
{
	if (!name) {
		syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
		return nullptr;
	}
	// The table ends at the first entry with a null partition name.
	for (int i = 0; gMtdDevTable[i].szPart; i++) {
		if (strcasecmp(gMtdDevTable[i].szPart, name) == 0)
			return gMtdDevTable[i].szDevice;
	}
	syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
	return nullptr;
}

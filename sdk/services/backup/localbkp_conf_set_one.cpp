/*
 * Writes one local backup set to the local sets file, adding it or replacing the set szOldName, by
 * turning its fields into key/value texts for SetOne.
 */
#include <stdio.h>

#include "backup_conf_private.h"
#include "error_state.h"
#include "zepa_backup.h"

int32_t ZEPALocalBkpConfSetOne(const char *szOldName, const ZEPALOCALBKPCONF *pConf)
{
	if (!pConf) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// A code outside kDestTypes, such as the -1 an unknown text gets, is written as an empty
	// dest_type.
	const bool known = pConf->dest_type >= 0 && pConf->dest_type < bkpconf::kDestTypeCount;
	char szIncr[12];
	// 12 bytes hold any int in decimal with sign and NUL, e.g. -2147483648.
	snprintf(szIncr, sizeof szIncr, "%d", pConf->incrbkp);
	const bkpconf::KeyValue pairs[] = {
		{"dest_type", known ? bkpconf::kDestTypes[pConf->dest_type] : ""},
		{"dest_share", pConf->dest_share},
		{"bkp_shares", pConf->bkp_shares},
		{"bkp_apps", pConf->bkp_apps},
		{"last_bkp_time", pConf->last_bkp_time},
		{"last_bkp_result", pConf->last_bkp_result},
		{"dest_id", pConf->dest_id},
		{"incrbkp", szIncr},
	};
	/* Never writable by others, whatever the umask: root runs what the sets say. */
	const bkpconf::SetRequest request = {bkpconf::kLocalFile, 0755, MOLB_SOURCE, pairs,
	                                     sizeof pairs / sizeof pairs[0], true};
	// NULL strings are written as "" here, since emptyForNull is true.
	return bkpconf::SetOne(request, szOldName, pConf->szName) == 0 ? 0 : -1;
}

/*
 * Writes one network backup set to the network sets file, adding it or replacing the set
 * szOldName: the integer fields become decimal texts and every field a key/value pair for SetOne.
 */
#include <stdio.h>

#include "backup_conf_private.h"
#include "error_state.h"
#include "zepa_backup.h"

int32_t ZEPANetBkpConfSetOne(const char *szOldName, const ZEPANETBKPCONF *pConf)
{
	if (!pConf) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// Each buffer holds any int in decimal with sign and NUL; -2147483648 needs all 12.
	char szStatus[12], szSsh[12], szType[12], szBlock[12], szIncr[12];
	snprintf(szStatus, sizeof szStatus, "%d", pConf->last_bkp_status);
	snprintf(szSsh, sizeof szSsh, "%d", pConf->ssh);
	snprintf(szType, sizeof szType, "%d", pConf->server_type);
	snprintf(szBlock, sizeof szBlock, "%d", pConf->blockbkp);
	snprintf(szIncr, sizeof szIncr, "%d", pConf->incrbkp);
	// A NULL string sets nothing, since emptyForNull is false, so the key keeps its old value in
	// the file.
	const bkpconf::KeyValue pairs[] = {
		{"bkp_server", pConf->bkp_server},
		{"bkp_ip", pConf->bkp_ip},
		{"bkp_auth_user", pConf->bkp_auth_user},
		{"server_pass", pConf->server_pass},
		{"last_bkp_time", pConf->last_bkp_time},
		{"bkp_module", pConf->bkp_module},
		{"server_pass2", pConf->server_pass2},
		{"bkp_shares", pConf->bkp_shares},
		{"bkp_apps", pConf->bkp_apps},
		{"last_bkp_status", szStatus},
		{"ssh", szSsh},
		{"server_type", szType},
		{"blockbkp", szBlock},
		{"incrbkp", szIncr},
	};
	/* Created for root alone: the sets hold the servers' passwords. */
	const bkpconf::SetRequest request = {bkpconf::kNetFile, 0600, MOLB_SOURCE, pairs,
	                                     sizeof pairs / sizeof pairs[0], false};
	return bkpconf::SetOne(request, szOldName, pConf->szName) == 0 ? 0 : -1;
}

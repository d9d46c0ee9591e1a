/*
 * Frees a local backup set and each string it owns; NULL is ignored.
 */
#include <stdlib.h>

#include "zepa_backup.h"

void ZEPALocalBkpConfFree(ZEPALOCALBKPCONF *pConf)
{
	if (!pConf)
		return;
	free(pConf->szName);
	free(pConf->dest_id);
	free(pConf->dest_share);
	free(pConf->bkp_shares);
	free(pConf->bkp_apps);
	free(pConf->last_bkp_time);
	free(pConf->last_bkp_result);
	free(pConf);
}

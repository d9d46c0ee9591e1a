/*
 * Frees a network backup set with its name and the nine strings the allocator copies; NULL is
 * ignored.
 */
#include <stdlib.h>

#include "zepa_backup.h"

void ZEPANetBkpConfFree(ZEPANETBKPCONF *pConf)
{
	if (!pConf)
		return;
	free(pConf->szName);
	free(pConf->bkp_server);
	free(pConf->bkp_ip);
	free(pConf->bkp_auth_user);
	free(pConf->server_pass);
	free(pConf->last_bkp_time);
	free(pConf->bkp_module);
	free(pConf->server_pass2);
	free(pConf->bkp_shares);
	free(pConf->bkp_apps);
	free(pConf);
}

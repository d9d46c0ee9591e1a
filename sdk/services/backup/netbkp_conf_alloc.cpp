/*
 * Builds a network backup set from a parsed record: AllocConf copies the name and nine string
 * keys, then five integer keys are parsed with their own defaults. The caller frees the set with
 * ZEPANetBkpConfFree.
 */
#include <stdlib.h>

#include <memory>

#include "backup_conf_private.h"
#include "error_state.h"
#include "holders.h"
#include "zepa_backup.h"

namespace {

constexpr bkpconf::StringKey<ZEPANETBKPCONF> kStrings[] = {
	{&ZEPANETBKPCONF::bkp_server, "bkp_server"},
	{&ZEPANETBKPCONF::bkp_ip, "bkp_ip"},
	{&ZEPANETBKPCONF::bkp_auth_user, "bkp_auth_user"},
	{&ZEPANETBKPCONF::server_pass, "server_pass"},
	{&ZEPANETBKPCONF::last_bkp_time, "last_bkp_time"},
	{&ZEPANETBKPCONF::bkp_module, "bkp_module"},
	{&ZEPANETBKPCONF::server_pass2, "server_pass2"},
	{&ZEPANETBKPCONF::bkp_shares, "bkp_shares"},
	{&ZEPANETBKPCONF::bkp_apps, "bkp_apps"},
};

}

ZEPANETBKPCONF *ZEPANetBkpConfAlloc(const char *szName, MOLBSZHASH *pPairs)
{
	auto conf =
		bkpconf::AllocConf<ZEPANETBKPCONF, ZEPANetBkpConfFree>(szName, pPairs, kStrings);
	if (!conf)
		return NULL;
	// Defaults for a missing key: last_bkp_status -1, server_type 1, the other integers 0.
	conf->last_bkp_status = bkpconf::IntValue(pPairs, "last_bkp_status", -1);
	conf->ssh = bkpconf::IntValue(pPairs, "ssh", 0);
	conf->blockbkp = bkpconf::IntValue(pPairs, "blockbkp", 0);
	conf->incrbkp = bkpconf::IntValue(pPairs, "incrbkp", 0);
	conf->server_type = bkpconf::IntValue(pPairs, "server_type", 1);
	// Ownership passes to the caller only once every field is filled; an earlier return frees the
	// partial set.
	return conf.release();
}

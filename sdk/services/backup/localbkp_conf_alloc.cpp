/*
 * Builds a local backup set from a parsed record: AllocConf copies the name and six string keys,
 * then dest_type becomes its code and incrbkp is parsed. The caller frees the set with
 * ZEPALocalBkpConfFree.
 */
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "backup_conf_private.h"
#include "error_state.h"
#include "holders.h"
#include "zepa_backup.h"

namespace {

constexpr bkpconf::StringKey<ZEPALOCALBKPCONF> kStrings[] = {
	{&ZEPALOCALBKPCONF::dest_id, "dest_id"},
	{&ZEPALOCALBKPCONF::dest_share, "dest_share"},
	{&ZEPALOCALBKPCONF::bkp_shares, "bkp_shares"},
	{&ZEPALOCALBKPCONF::bkp_apps, "bkp_apps"},
	{&ZEPALOCALBKPCONF::last_bkp_time, "last_bkp_time"},
	{&ZEPALOCALBKPCONF::last_bkp_result, "last_bkp_result"},
};

/* Compared as written: "USB" is no known destination. */
int32_t DestTypeCode(const char *szText)
{
	// The code is the index in kDestTypes, e.g. "esata" gives 2; a NULL text, a missing key, skips
	// the loop.
	for (int32_t code = 0; szText && code < bkpconf::kDestTypeCount; code++)
		if (strcmp(szText, bkpconf::kDestTypes[code]) == 0)
			return code;
	// SetOne writes this -1 back as an empty dest_type.
	return -1;
}

}

ZEPALOCALBKPCONF *ZEPALocalBkpConfAlloc(const char *szName, MOLBSZHASH *pPairs)
{
	// On failure the holder frees whatever was copied and the error state is already set.
	auto conf =
		bkpconf::AllocConf<ZEPALOCALBKPCONF, ZEPALocalBkpConfFree>(szName, pPairs, kStrings);
	if (!conf)
		return NULL;
	conf->dest_type = DestTypeCode(SzMOLBSzHashGetValue(pPairs, "dest_type"));
	conf->incrbkp = bkpconf::IntValue(pPairs, "incrbkp", 0);
	// Ownership passes to the caller only once every field is filled.
	return conf.release();
}

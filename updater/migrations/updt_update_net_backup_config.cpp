/*
 * Rewrites each network backup set that could be read so that its share list holds the set's own
 * name, and writes it back. A set whose copy cannot be made, or whose write fails, is logged and
 * skipped while the others go on. MoveNetBackupConfig runs at the end in every case.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "molb_error.h"
#include "updater.h"
#include "zepa_backup.h"

void UpdateNetBackupConfig(void)
{
	void **ppSets = nullptr;
	int32_t cSets = ZEPABackupConfGetAll(&ppSets, BACKUP_TYPE_NETBKP);
	if (cSets < 0)
		syslog(LOG_ERR,
		       "%s:%d ZEPABackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], "
		       "zepaerr=[0x%04X]",
		       UPDT_SOURCE, __LINE__, MOLBErrorGet());
	ZEPANETBKPCONF **ppNet = reinterpret_cast<ZEPANETBKPCONF **>(ppSets);
	// A failed read leaves cSets negative, so the loop runs zero times and the step still reaches
	// MoveNetBackupConfig.
	for (int32_t i = 0; i < cSets; i++) {
		ZEPANETBKPCONF *pSet = ppNet[i];
		// Without its copy the set would be written with the share list it had.
		char *szShares = strdup(pSet->szName);
		if (szShares == nullptr) {
			syslog(LOG_ERR, "%s:%d out of memory!! szOldBkpset=[%s]", UPDT_SOURCE, __LINE__,
			       pSet->szName);
			continue;
		}
		// The old list is freed only once the copy exists, so a failed strdup leaves the set
		// untouched.
		free(pSet->bkp_shares);
		pSet->bkp_shares = szShares;
		if (ZEPANetBkpConfSetOne(pSet->szName, pSet) < 0)
			syslog(LOG_ERR, "%s:%d ZEPANetBkpConfSetOne() failed!! szOldBkpset=[%s], "
			                "zepaerr=[0x%04X]",
			       UPDT_SOURCE, __LINE__, pSet->szName, MOLBErrorGet());
	}
	if (ppNet)
		ZEPANetBkpConfFreeAll(ppNet, cSets);
	MoveNetBackupConfig();
}

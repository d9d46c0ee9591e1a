#include <syslog.h>

#include "error_state.h"
#include "share_private.h"
#include "zepa_list_db.h"
#include "zepa_share_db.h"

// Stores one parsed smb.conf section. Type 0 becomes a share record built from its key/value
// pairs, type 1 is stored as raw lines through ZEPAListDBSet, and any other type is logged with a
// section-type error. Empty pairs or lines return -1 without setting an error code.
int32_t ShareDBSetOne(ZEPASHAREDB *pDb, MOLBSZLIST *pLines, MOLBSZHASH *pPairs, const char *szName,
                      int32_t secType)
{
	if (!pDb || !pDb->pDb || !pLines || !pPairs || !szName) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (secType == 0) {
		if (pPairs->cKeys == 0)
			return -1;
		ZEPASHARE *pShare = ShareAllocFromConf(szName, pPairs);
		if (!pShare) {
			syslog(LOG_ERR, "%s:%d ShareAllocFromConf [%s] failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, szName, MOLBErrorGet());
			return -1;
		}
		// With no old name, ShareDBStore refuses a name already stored, so a duplicated section
		// fails here.
		int32_t rc = ShareDBStore(pDb, nullptr, pShare);
		// ShareDBStore packs its own copy, so the built share is released whatever the result.
		ZEPAShareFree(pShare);
		if (rc < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAShareDBSet failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
		return 0;
	}
	if (secType == 1) {
		if (pLines->cItems == 0)
			return -1;
		// The lines are stored under szName as passed, without going through ShareKey.
		if (ZEPAListDBSet(pDb->pDb, szName, pLines) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAListDBSet [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       szName, MOLBErrorGet());
			return -1;
		}
		return 0;
	}
	return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_SECTION_TYPE,
	                      "%s:%d section type is unexpected! iSecType=%d", secType);
}

/*
 * Reads the global section of the Samba configuration and copies out a name: the realm when
 * security is "ads", else the workgroup, with a flag for domain security and, when asked, whether
 * Samba is set to run.
 */
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "holders.h"
#include "molb_file.h"
#include "zepa_wins.h"

namespace {

/* Taken by address: reading the section may move the block. */
using ScratchHash = molb::Held<MOLBSZHASH, MOLBSzHashFree>;

}

int ZEPAWinsQuery1(char *szBuf, int cbBuf, int *pIsDomain, int *pSmbOn)
{
	if (!szBuf || cbBuf <= 0 || !pIsDomain) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_BAD_PARAM, "%s:%d Bad parameter!!");
	}
	ScratchHash hash(MOLBSzHashAlloc(1024));
	if (!hash.p) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (MOLBFileGetSection("/usr/zepa/etc/smb.conf", "global", &hash.p) < 0) {
		syslog(LOG_ERR, "%s:%d MOLBFileGetSection failed [%X]!!", MOLB_SOURCE, __LINE__,
		       static_cast<unsigned>(MOLBErrorGet()));
		return -1;
	}
	const char *szSecurity = SzMOLBSzHashGetValue(hash.p, "security");
	if (!szSecurity) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NOT_FOUND,
		                      "%s:%d key [security] not found or error!!");
	}
	const char *szName;
	if (strcmp(szSecurity, "ads") == 0) {
		szName = SzMOLBSzHashGetValue(hash.p, "realm");
		if (!szName) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NOT_FOUND,
			                      "%s:%d key [realm] not found or error!!");
		}
	} else {
		szName = SzMOLBSzHashGetValue(hash.p, "workgroup");
		if (!szName) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NOT_FOUND,
			                      "%s:%d key [workgroup] not found or error!!");
		}
	}
	// Zeroing first and copying at most cbBuf - 1 bytes cuts a long name and still ends it with
	// NUL; cbBuf 8 with "WORKGROUPX" gives "WORKGRO".
	memset(szBuf, 0, static_cast<size_t>(cbBuf));
	size_t cb = strnlen(szName, static_cast<size_t>(cbBuf) - 1);
	memcpy(szBuf, szName, cb);
	*pIsDomain = strcmp(szSecurity, "domain") == 0 || strcmp(szSecurity, "ads") == 0;
	// With pSmbOn NULL, the lock and the info-file read are skipped.
	if (pSmbOn)
		*pSmbOn = SambaIsEnabled();
	return 0;
}

/*
 * Builds the user index files from their text files. It builds the name and uid indexes from
 * passwd and the next-uid counter, then adds domain users. It then builds line indexes for shadow,
 * misc and SMB, and finally stamps each index with its text file's mtime. Each step logs and stops
 * on failure, and the wrapper turns allocation failures into MOLB_ERR_NO_MEMORY.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string_view>

#include "byte_order.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "molb_proc.h"
#include "molb_unicode.h"
#include "user_db_files.h"

using namespace zepa_user;

static int32_t ZEPAUserDBBuildBody(ZEPAUSERDB *pDb)
{
	if (pDb == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (UserDBPasswdBuild(pDb) != 0) {
		syslog(LOG_ERR, "%s:%d UserDBPasswdBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (UserDBNextUidBuild(pDb) != 0) {
		syslog(LOG_ERR, "%s:%d UserDBNextUidBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (UserDBDomainBuild(pDb->pPWDName) != 0) {
		const int32_t code = MOLBErrorGet();
		syslog(LOG_ERR, "%s:%d UserDBDomainBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, code);
		// Every domain build failure is also reported through the zepalogset1 tool, before the
		// build decides whether it is fatal.
		if (system("/usr/zepa/bin/zepalogset1 sys err 0x1180050A") == -1)
			syslog(LOG_ERR, "%s:%d system() failed. errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
		/* A domain list that is not there yet leaves the domain users out; a box that
		 * cannot read or store what is there fails the build. */
		if (code != MOLB_ERR_NO_FILE) {
			MOLB_SET_ERROR(code);
			return -1;
		}
	}
	const struct {
		ZEPABDB *pFile;
		const char *szPath;
	} lines[] = {{pDb->pPWDShadow, kShadow}, {pDb->pPWDZepaser, kMisc}, {pDb->pPWDSMB, kSmbPasswd}};
	for (const auto &l : lines) {
		if (UserDBGetLineBuild(l.pFile, l.szPath, ":") != 0) {
			syslog(LOG_ERR, "%s:%d UserDBGetLineBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
	}
	// Stamping runs last, so an index whose build failed part-way is never marked as in step with
	// its text file.
	if (UserDbConfSyncTimeSet(pDb) != 0) {
		syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	return 0;
}

extern "C" int32_t ZEPAUserDBBuild(ZEPAUSERDB *pDb)
{
	return NoThrow([&] { return ZEPAUserDBBuildBody(pDb); });
}

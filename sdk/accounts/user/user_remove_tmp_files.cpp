/*
 * Deletes the staged .tmp copy of each account file; a file that is already absent counts as
 * removed.
 */
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "user_db_files.h"
#include "zepa_user_db.h"

extern "C" int32_t ZEPAUserRemoveTmpFiles(void)
{
	static const char *const kTemps[] = {
		ZEPA_SMBPASSWD_FILE ".tmp",
		ZEPA_SHADOW_FILE ".tmp",
		ZEPA_PASSWD_FILE ".tmp",
		ZEPA_USER_CONF_FILE ".tmp",
	};
	int32_t rc = 0;
	for (const char *szTemp : kTemps) {
		// A failure is logged and remembered, but the remaining files are still tried.
		if (unlink(szTemp) != 0 && errno != ENOENT) {
			MOLB_LOG_ERROR(LOG_WARNING, MOLB_ERR_REMOVE, "%s:%d remove %s file failed!", szTemp);
			rc = -1;
		}
	}
	return rc;
}

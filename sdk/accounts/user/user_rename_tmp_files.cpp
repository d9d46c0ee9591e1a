/*
 * Moves each staged .tmp account file over its partner in kPairs and skips any that does not
 * exist; the first failed move returns at once, so the later pairs are left as they are.
 */
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "user_db_files.h"
#include "zepa_user_db.h"

using namespace zepa_user;

extern "C" int32_t ZEPAUserRenameTmpFiles(void)
{
	static const char *const kPairs[][2] = {
		{ZEPA_SMBPASSWD_FILE ".tmp", kSmbPasswd},
		{ZEPA_SHADOW_FILE ".tmp", kShadow},
		{ZEPA_PASSWD_FILE ".tmp", kPasswd},
		{ZEPA_USER_CONF_FILE ".tmp", kMisc},
	};
	for (const auto &pair : kPairs) {
		struct stat st;
		// stat only tests whether the file is there: if it is absent, nothing was staged for that
		// file.
		if (stat(pair[0], &st) != 0)
			continue;
		/* a new file whose rename a power cut could undo is no file replaced */
		if (molb::RenameStaged(pair[0], pair[1]) != 0) {
			return MOLB_LOG_ERROR(LOG_WARNING, MOLB_ERR_RENAME, "%s:%d rename %s file failed!",
			                      pair[0]);
		}
	}
	return 0;
}

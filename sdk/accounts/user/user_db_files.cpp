/*
 * Builds the five index paths as the base plus each suffix, with shadow and SMB at mode 0600 and
 * only the uid index flagged fDup.
 */
#include "user_private.h"

UserDBFiles::UserDBFiles(const char *szBase)
{
	static const struct {
		const char *suffix;
		int fDup;
		mode_t mode;
	} kFiles[USER_DB_FILE_COUNT] = {
		{ZEPA_USER_DB_SUFFIX_NAME, 0, 0644},   {ZEPA_USER_DB_SUFFIX_MISC, 0, 0644},
		{ZEPA_USER_DB_SUFFIX_SHADOW, 0, 0600}, {ZEPA_USER_DB_SUFFIX_SMB, 0, 0600},
		{ZEPA_USER_DB_SUFFIX_UID, 1, 0644},
	};
	for (int i = 0; i < USER_DB_FILE_COUNT; i++) {
		paths[i] = std::string(szBase) + kFiles[i].suffix;
		// files[i] points into paths[i], so the object must outlive every use of files.
		files[i] = {paths[i].c_str(), kFiles[i].fDup, kFiles[i].mode};
	}
}

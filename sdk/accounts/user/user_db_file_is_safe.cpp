/*
 * Accepts a path only when lstat shows a regular file owned by the effective user that neither
 * group nor others can write.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "error_state.h"
#include "user_db_files.h"

namespace zepa_user {

bool UserDbFileIsSafe(const char *szPath, struct stat &st)
{
	if (lstat(szPath, &st) != 0)
		return false;
	return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace zepa_user

/*
 * Moves a finished temporary onto its path, RENAME_NOREPLACE refusing an existing target with
 * EEXIST, then syncs the directory. Returns -1 when nothing moved, -2 when moved but unsynced.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

int RenameStaged(const char *szTemp, const char *szPath, bool fNoReplace)
{
	const int rc = fNoReplace ? renameat2(AT_FDCWD, szTemp, AT_FDCWD, szPath, RENAME_NOREPLACE)
	                          : rename(szTemp, szPath);
	if (rc != 0)
		return -1;
	return SyncParentDir(szPath) != 0 ? -2 : 0;
}

} // namespace molb

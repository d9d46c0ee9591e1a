#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

int RenameStaged(const char *szTemp, const char *szPath)
{
	if (rename(szTemp, szPath) != 0)
		return -1;
	return SyncParentDir(szPath) != 0 ? -2 : 0;
}

} // namespace molb

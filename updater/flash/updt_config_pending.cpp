#include <vector>

#include "patch_private.h"

int UPDTConfigPending(void)
{
	std::vector<FISENTRY> entries;
	UPDATEFLAGS flags{};
	if (UPDTReadBackupRecord(&entries, &flags) != UPDT_BACKUP_WRITTEN)
		return 0;
	gUpdateFlags = flags;
	return 1;
}

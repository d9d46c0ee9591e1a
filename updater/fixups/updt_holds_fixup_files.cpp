/*
 * Returns 1 while the fix-up record exists, a link included, else 0.
 */
#include <sys/stat.h>

#include "fixup_files_private.h"
#include "fixups.h"

int UPDTHoldsFixupFiles(void)
{
	struct stat st;
	return lstat(UPDTFixupRecord().c_str(), &st) == 0;
}

#include <sys/stat.h>

#include "molb_file.h"
#include "updater.h"

// A log past 2 GiB must still be seen, on the 32-bit appliance too.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

void UPDTCheckLogSize(void)
{
	struct stat st;
	if (stat(SZF_UPDT_LOG, &st) == 0 && st.st_size > 10000)
		MOLBFileTruncate(SZF_UPDT_LOG);
}

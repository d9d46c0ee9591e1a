/*
 * Truncates the updater log once it grows beyond 10000 bytes.
 */
#include <sys/stat.h>

#include "molb_file.h"
#include "updater.h"

void UPDTCheckLogSize(void)
{
	struct stat st;
	if (stat(SZF_UPDT_LOG, &st) == 0 && st.st_size > 10000)
		MOLBFileTruncate(SZF_UPDT_LOG);
}

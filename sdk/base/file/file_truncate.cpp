#include <stdio.h>

#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileTruncate(const char *szPath)
{
	if (szPath == NULL)
		return -1;
	FILE *file = fopen(szPath, "w");
	if (file == NULL)
		return -1;
	/* Only the close decides: there is nothing of ours to lose in an empty file. */
	molb::SyncStream(file);
	return molb::CloseStream(file);
}

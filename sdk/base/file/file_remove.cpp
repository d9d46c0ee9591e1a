/*
 * Unlinks the path; a NULL path gives -1, errno untouched.
 */
#include <stddef.h>
#include <unistd.h>

#include "molb_file.h"

int32_t MOLBFileRemove(const char *szPath)
{
	if (szPath == NULL)
		return -1;
	return unlink(szPath);
}

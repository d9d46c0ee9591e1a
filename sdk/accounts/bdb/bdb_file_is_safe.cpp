#include <errno.h>
#include <unistd.h>

#include "bdb_private.h"

int BDbFileIsSafe(const char *szPath, struct stat *pSt)
{
	struct stat st;
	if (lstat(szPath, &st) != 0) {
		if (errno == ENOENT)
			return 0;
		return -1;
	}
	if (pSt)
		*pSt = st;
	// anyone can create names in /tmp: only our own private regular file is an index
	// a second name could be any root file's, which an open would then change
	if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
	    (st.st_mode & (S_IWGRP | S_IWOTH))) {
		errno = EPERM;
		return -1;
	}
	return 1;
}

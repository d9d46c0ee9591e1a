#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "updater.h"

int UPDTWriteLockedFile(const char *szPath, const char *szText, int retry)
{
	// Written in place: the reader polls the file and must never see it empty.
	FILE *file = fopen(szPath, "r+");
	if (file == nullptr)
		file = fopen(szPath, "w");
	if (file == nullptr)
		return -1;
	int fd = fileno(file);
	int tries = retry ? 20 : 1;
	bool locked = false;
	for (int i = 0; i < tries && !locked; i++) {
		locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
		if (!locked && retry)
			usleep(337);
	}
	if (!locked) {
		fclose(file);
		return -2;
	}
	// Flushed before the unlock, so that the text reaches the file while the lock holds.
	int result = (fputs(szText, file) == EOF || fflush(file) != 0) ? -3 : 0;
	flock(fd, LOCK_UN);
	if (fclose(file) != 0)
		result = -3;
	return result;
}

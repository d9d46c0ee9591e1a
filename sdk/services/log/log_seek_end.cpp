/*
 * Moves the descriptor to its file's end and returns that offset, or -1 when it is past INT_MAX.
 */
#include <limits.h>
#include <unistd.h>

#include "zepa_log.h"

int ZEPALogSeekEnd(int fd)
{
	off_t size = lseek(fd, 0, SEEK_END);
	if (size > INT_MAX)
		return -1;
	return static_cast<int>(size);
}

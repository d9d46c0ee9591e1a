#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileTruncate(const char *szPath)
{
	if (szPath == NULL)
		return -1;
	/* Emptied where it stands as fopen(path, "w") would, but never through a link (which
	 * would empty or create the file it names) nor a FIFO or device (whose open blocks,
	 * or which is no file to empty): those are refused as the rewriters refuse them. */
	int fd = open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
	if (fd < 0)
		return -1;
	struct stat st;
	FILE *file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "w") : NULL;
	if (file == NULL) {
		close(fd);
		return -1;
	}
	/* Only the close decides: there is nothing of ours to lose in an empty file. */
	molb::SyncStream(file);
	return molb::CloseStream(file);
}

#include <fcntl.h>
#include <sys/stat.h>

#include "holders.h"
#include "updater.h"

// Whatever is not a plain file goes unopened: a reader of a FIFO waits for a writer, and
// opening a device can act on it. The open that confirms it never waits.
int UPDTIsPlainFile(const char *szPath)
{
	struct stat st;
	if (stat(szPath, &st) != 0 || !S_ISREG(st.st_mode))
		return 0;
	molb::Fd fd(open(szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	return fd.get() >= 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

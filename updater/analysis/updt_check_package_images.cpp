#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "holders.h"
#include "updater.h"

namespace {

// A plain file with data, readable.
bool IsPlainImage(const std::string &path)
{
	struct stat st;
	return UPDTIsPlainFile(path.c_str()) == 1 && stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace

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

int UPDTCheckPackageImages(void)
{
	int images = 0;
	for (int i = 0; i < gPatchCount; i++) {
		std::string path = std::string(gszPackageDir) + "/" + gPatchInfoTable[i].file;
		struct stat st;
		if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
			continue;
		if (!IsPlainImage(path)) {
			syslog(LOG_ERR, "%s(%d): image [%s] is no readable plain file with data", __func__,
			       __LINE__, path.c_str());
			return UPDT_EXIT_PATCH;
		}
		images++;
	}
	if (images == 0) {
		syslog(LOG_ERR, "%s(%d): the package [%s] carries no image", __func__, __LINE__,
		       gszPackageDir);
		return UPDT_EXIT_PATCH;
	}
	return UPDT_EXIT_SUCCESS;
}

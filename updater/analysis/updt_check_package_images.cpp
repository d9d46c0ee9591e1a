/*
 * Checks that the package directory holds at least one image listed in gPatchInfoTable, and that
 * every listed image present is a plain, non-empty file. Listed files that are absent are skipped.
 * Any other fault, or finding no image at all, returns UPDT_EXIT_PATCH.
 */
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "updater.h"

namespace {

// A plain file with data, readable.
bool IsPlainImage(const std::string &path)
{
	struct stat st;
	return UPDTIsPlainFile(path.c_str()) == 1 && stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace

int UPDTCheckPackageImages(void)
{
	int images = 0;
	for (int i = 0; i < gPatchCount; i++) {
		std::string path = std::string(gszPackageDir) + "/" + gPatchInfoTable[i].file;
		struct stat st;
		// Only ENOENT skips an entry; an lstat failure with any other errno falls through to
		// IsPlainImage.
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

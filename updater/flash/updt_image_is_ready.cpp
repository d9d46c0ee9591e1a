/*
 * Confirms that a package image is a readable, non-empty regular file whose size still equals the
 * data length planned for its record.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include "holders.h"
#include "mtd_private.h"
#include "patch_private.h"

bool UPDTImageIsReady(const char *func, const PATCHINFO &record)
{
	std::string path = std::string(gszPackageDir) + "/" + record.file;
	// The checks run fstat on the opened descriptor, so they apply to the file actually opened.
	molb::Fd image(open(path.c_str(), O_RDONLY));
	struct stat st;
	if (image.get() < 0 || fstat(image.get(), &st) < 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
	    (uint64_t)st.st_size != record.datalen) {
		syslog(LOG_ERR, "%s(%d): image [%s] of [%s] is missing, unreadable or changed", func,
		       __LINE__, path.c_str(), record.part);
		return false;
	}
	return true;
}

/*
 * Checks that the backup folder holds a regular file for the entry's partition, as long as the
 * entry's size; otherwise logs and refuses.
 */
#include <sys/stat.h>
#include <syslog.h>

#include "patch_private.h"

bool UPDTBackupIsWhole(const char *func, const FISENTRY &old)
{
	std::string copy = UPDTBackupCopy(UPDTEntryName(old));
	struct stat st;
	// A missing copy, a directory, or a copy cut short (0x20000 bytes against size 0x40000) all
	// fail.
	if (stat(copy.c_str(), &st) < 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != old.size) {
		syslog(LOG_ERR, "%s(%d): no whole backup [%s], partition left as it is", func, __LINE__,
		       copy.c_str());
		return false;
	}
	return true;
}

/* Private helpers of the raid family. */
#ifndef ZEPA_RAID_PRIVATE_H
#define ZEPA_RAID_PRIVATE_H

#include <errno.h>
#include <string.h>

#include <charconv>
#include <string_view>

#include "error_state.h"

/* The array number of "/dev/md%d": the text "/dev/md" and a decimal number that fits
 * an int (what follows the number is ignored); -1 for any other path. */
inline int RaidPathNumber(const char *szDevPath)
{
	std::string_view path(szDevPath), prefix("/dev/md");
	if (path.substr(0, prefix.size()) != prefix)
		return -1;
	path.remove_prefix(prefix.size());
	int n = -1;
	if (path.empty() || path[0] < '0' || path[0] > '9' ||
	    std::from_chars(path.data(), path.data() + path.size(), n).ec != std::errc())
		return -1;
	return n;
}

/* The error state of a failed md request: the kernel's ENODEV means no such array. */
inline void RaidSetIoctlError(int err)
{
	if (err == ENODEV)
		MOLB_SET_ERROR(MOLB_ERR_NO_DEVICE);
	else
		MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
	errno = err;
}

#endif

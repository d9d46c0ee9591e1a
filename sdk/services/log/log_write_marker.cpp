/*
 * Writes the kMarkerSize zero bytes of the wrap marker at an absolute offset.
 */
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

int WriteMarker(int fd, int64_t off)
{
	static const unsigned char kMarker[kMarkerSize] = {0, 0};
	return WriteAt(fd, kMarker, kMarkerSize, off);
}

} // namespace zepalog

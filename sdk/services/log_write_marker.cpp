/*
 * Writes the zero-byte wrap marker at an absolute offset by seeking there first, so the
 * descriptor's offset ends just past the marker.
 */
#include <unistd.h>

#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

bool SeekTo(int fd, int64_t off)
{
	// True only when lseek lands exactly on off.
	return lseek(fd, static_cast<off_t>(off), SEEK_SET) == static_cast<off_t>(off);
}

int WriteMarker(int fd, int64_t off)
{
	static const unsigned char kMarker[kMarkerSize] = {0, 0};
	return SeekTo(fd, off) ? ZEPALogWriteByte(fd, kMarker, kMarkerSize) : -1;
}

} // namespace zepalog

/*
 * Tells what stands at off from its first two bytes alone: zero or the file's end counts as the
 * wrap marker.
 */
#include <unistd.h>

#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

Slot ReadSlot(int fd, int64_t off, int64_t limit, int *pLength)
{
	unsigned char bytes[2];
	if (pread(fd, bytes, sizeof bytes, static_cast<off_t>(off)) != sizeof bytes)
		return Slot::kMarker;
	int length = static_cast<int>(GetLE16(bytes));
	if (length == 0)
		return Slot::kMarker;
	// Text lengths in the head go unchecked here.
	if (length < kHeadSize || off + length > limit)
		return Slot::kDamaged;
	*pLength = length;
	return Slot::kRecord;
}

} // namespace zepalog

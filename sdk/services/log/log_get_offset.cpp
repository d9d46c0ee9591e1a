/*
 * Reads a little-endian 32-bit offset stored at position at.
 */
#include <limits.h>
#include <unistd.h>

#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

int GetOffset(int fd, int at)
{
	unsigned char bytes[4];
	if (pread(fd, bytes, sizeof bytes, at) != sizeof bytes)
		return -1;
	uint32_t value = GetLE32(bytes);
	// Above INT_MAX the value would turn negative as int, so -1 instead.
	return value > INT_MAX ? -1 : static_cast<int>(value);
}

} // namespace zepalog

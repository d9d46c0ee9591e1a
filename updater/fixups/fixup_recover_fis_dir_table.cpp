#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <syslog.h>
#include <unistd.h>

#include <array>

#include "byte_order.h"
#include "fixups.h"
#include "mtd.h"
#include "updater.h"

namespace {

struct ImageEntry {
	const char *szName;
	uint32_t flashBase, size, dataLength;
};

constexpr ImageEntry kEntries[] = {
	{"RedBoot", 0xFFF00000, 0x40000, 0x3A448},
	{"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
	{"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},
	{"vendor", 0xFFED0000, 0x10000, 0x10000},
	{"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000},
	{"FIS Directory", 0xFFFF0000, 0x10000, 0x600},
};

constexpr size_t kEntrySize = 256;

// The directory as flashed on these boards, little-endian whatever the host: name, flash
// base, memory base (the same), size, entry point 0, data length, then zeros.
std::array<unsigned char, 1536> BuildImage()
{
	std::array<unsigned char, 1536> image{};
	size_t at = 0;
	for (const auto &e : kEntries) {
		for (size_t i = 0; e.szName[i]; i++)
			image[at + i] = static_cast<unsigned char>(e.szName[i]);
		molb::PutLE32(&image[at + 16], e.flashBase);
		molb::PutLE32(&image[at + 20], e.flashBase);
		molb::PutLE32(&image[at + 24], e.size);
		molb::PutLE32(&image[at + 32], e.dataLength);
		at += kEntrySize;
	}
	return image;
}

const std::array<unsigned char, 1536> gFISDirImage_Q7X_V284 = BuildImage();
static_assert(sizeof kEntries / sizeof kEntries[0] * kEntrySize == gFISDirImage_Q7X_V284.size());

// Writes the image to the device; false after a failure that has been logged.
bool WriteImage(const char *szDevice)
{
	int fd = open(szDevice, O_WRONLY | O_CLOEXEC);
	if (fd < 0) {
		syslog(LOG_ERR, "%s:%d(%s) open(%s) fail", UPDT_SOURCE, __LINE__,
		       "RecoverFISDirTable_Q7X_V284", szDevice);
		return false;
	}
	bool ok = true;
	for (size_t done = 0; done < gFISDirImage_Q7X_V284.size();) {
		ssize_t n = write(fd, gFISDirImage_Q7X_V284.data() + done,
		                  gFISDirImage_Q7X_V284.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		// A device that takes nothing would keep this loop going for ever.
		if (n <= 0) {
			syslog(LOG_ERR, "%s:%d(%s) write(%s) fail", UPDT_SOURCE, __LINE__,
			       "RecoverFISDirTable_Q7X_V284", szDevice);
			ok = false;
			break;
		}
		done += static_cast<size_t>(n);
	}
	if (close(fd) != 0 && ok) {
		syslog(LOG_ERR, "%s:%d(%s) write(%s) fail", UPDT_SOURCE, __LINE__,
		       "RecoverFISDirTable_Q7X_V284", szDevice);
		ok = false;
	}
	return ok;
}

} // namespace

int RecoverFISDirTable_Q7X_V284(void)
{
	const char *szDevice = gszDevMtdPartition;
	bool ok = false;
	if (ZEPAMTDUnlockPartition(szDevice) < 0)
		syslog(LOG_ERR, "%s:%d(%s) ZEPAMTDUnlockPartition(%s) fail", UPDT_SOURCE, __LINE__,
		       __func__, szDevice);
	else if (ZEPAMTDErasePartition(szDevice) < 0)
		syslog(LOG_ERR, "%s:%d(%s) ZEPAMTDErasePartition(%s) fail", UPDT_SOURCE, __LINE__,
		       __func__, szDevice);
	else
		ok = WriteImage(szDevice);
	// Locked again whatever happened: an unlocked directory is open to stray writes.
	ZEPAMTDLockPartition(szDevice);
	return ok ? 0 : -1;
}

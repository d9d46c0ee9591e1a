#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

int ZEPAMTDGetPartitionInfo(const char *szDevice, void *pBuffer, int cbBuffer, int *pcbEntries)
{
	// A NULL buffer only measures, and then with size 0: anything else is no request.
	if (!szDevice || !pcbEntries || (pBuffer ? cbBuffer <= 0 : cbBuffer != 0))
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	molb::Fd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
	if (fd.get() < 0)
		return UPDTFail("%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
	auto *out = static_cast<unsigned char *>(pBuffer);
	int entries = 0;
	long long bytes = 0;
	for (;;) {
		unsigned char entry[256] = {};
		errno = 0; // a short read sets none: report 0, not an older errno
		if (read(fd.get(), entry, sizeof entry) != (ssize_t)sizeof entry)
			return UPDTFail("%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__,
			                szDevice, errno);
		if (entry[0] == 0xff)
			break; // erased flash ends the directory
		entries++;
		bytes += sizeof entry;
		if (!out)
			continue;
		if (bytes > cbBuffer)
			return UPDTFail("%s(%d): not enough memory", __func__, __LINE__);
		memcpy(out + bytes - sizeof entry, entry, sizeof entry);
	}
	*pcbEntries = (int)bytes;
	return entries;
}

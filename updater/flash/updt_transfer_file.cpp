/*
 * Copies a file onto a flash device one chunk at a time. With verify, it reads the device back and
 * compares it with the file instead. Either way the file must hold exactly the bytes needed. With
 * publish, each chunk also adds to the shared patch byte count and refreshes the shown progress.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "holders.h"
#include "mtd_private.h"
#include "patch_private.h"

namespace {

// A device may hand back less than asked at once; only its end or an error stops this.
ssize_t ReadFull(int fd, char *buf, size_t len)
{
	size_t done = 0;
	while (done < len) {
		ssize_t got = read(fd, buf + done, len - done);
		if (got < 0)
			return -1;
		if (got == 0)
			break;
		done += got;
	}
	return (ssize_t)done;
}

} // namespace

int UPDTTransferFile(const char *func, const char *source, const char *device, uint64_t needed,
                     uint32_t chunk, bool verify, bool publish)
{
	// A null path, or zero bytes or chunk size, fails at once without logging.
	if (!source || !device || needed == 0 || chunk == 0)
		return -1;
	molb::Fd in(open(source, O_RDONLY));
	if (in.get() < 0)
		return UPDTFail("%s:%d(%s) open [%s] error: (%d) %s.", "updater", __LINE__, func, source,
		                errno, strerror(errno));
	molb::Fd dev(open(device, verify ? O_RDONLY : O_WRONLY));
	if (dev.get() < 0)
		return UPDTFail("%s:%d(%s) open [%s] error: (%d) %s.", "updater", __LINE__, func, device,
		                errno, strerror(errno));
	molb::MallocPtr<char> data((char *)malloc(chunk));
	molb::MallocPtr<char> flash(verify ? (char *)malloc(chunk) : nullptr);
	if (!data || (verify && !flash))
		return UPDTFail("%s:%d(%s) malloc [%d] fail: (%d) %s.", "updater", __LINE__, func,
		                (int)chunk, errno, strerror(errno));
	uint64_t done = 0;
	for (;;) {
		// Cleared so that a file that ends short reports errno 0 instead of a stale value.
		errno = 0;
		ssize_t got = read(in.get(), data.get(), chunk);
		if (got < 0)
			return UPDTFail("%s:%d(%s) read file [%s] error: (%d) %s.", "updater", __LINE__,
			                func, source, errno, strerror(errno));
		if (got == 0)
			break;
		// Bytes beyond those the records planned would not fit the partition's range.
		if (done + (uint64_t)got > needed)
			return UPDTFail("%s:%d(%s) read file [%s] more than %llu bytes needed.", "updater",
			                __LINE__, func, source, (unsigned long long)needed);
		// A short write is a failure; no retry is made.
		if (!verify) {
			if (write(dev.get(), data.get(), got) != got)
				return UPDTFail("%s:%d(%s) write file [%s] error: (%d) %s.", "updater", __LINE__,
				                func, device, errno, strerror(errno));
		} else {
			// Cleared so that a device that ends early reports errno 0.
			errno = 0;
			if (ReadFull(dev.get(), flash.get(), got) != got)
				return UPDTFail("%s:%d(%s) read file [%s] error: (%d) %s.", "updater", __LINE__,
				                func, device, errno, strerror(errno));
			// The offset logged is the start of the chunk, not the differing byte.
			if (memcmp(data.get(), flash.get(), got) != 0)
				return UPDTFail("%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX",
				                "updater", __LINE__, func, source, device, (unsigned long long)done);
		}
		done += got;
		if (publish) {
			gDonePatchBytes += got;
			UPDTPublishPatchProgress();
		}
	}
	// Example: with needed 20000 and chunk 8192, reads of 8192, 8192 and 3616 reach 20000. A
	// 20001-byte file fails inside the loop, and a 19999-byte one fails here.
	if (done != needed)
		return UPDTFail("%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.",
		                "updater", __LINE__, func, source, (unsigned long long)done,
		                (unsigned long long)needed, errno, strerror(errno));
	return 0;
}

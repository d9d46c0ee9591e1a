/*
 * Copies a file into an MTD device in reads of chunk bytes and demands that exactly needed bytes
 * arrive. Each write adds to gDonePatchBytes and publishes progress. Returns 0, or -1 after
 * logging.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "mtd_private.h"
#include "patch_private.h"

int UPDTCopyFile(const char *source, const char *device, uint64_t needed, uint32_t chunk)
{
	// A zero needed or zero chunk is refused before anything is opened.
	if (!source || !device || needed == 0 || chunk == 0)
		return -1;
	MtdFd in(open(source, O_RDONLY));
	if (in < 0) {
		syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", "updater", __LINE__, __func__, source,
		       errno, strerror(errno));
		return -1;
	}
	MtdFd out(open(device, O_WRONLY));
	if (out < 0) {
		syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", "updater", __LINE__, __func__, device,
		       errno, strerror(errno));
		return -1;
	}
	// The buffer is freed on every return path.
	std::unique_ptr<char, decltype(&free)> buf((char *)malloc(chunk), free);
	if (!buf) {
		syslog(LOG_ERR, "%s:%d(%s) malloc [%d] fail: (%d) %s.", "updater", __LINE__, __func__,
		       (int)chunk, errno, strerror(errno));
		return -1;
	}
	uint64_t copied = 0;
	for (;;) {
		// Clearing errno makes the short-copy message after a clean end of file report 0 rather
		// than a stale code.
		errno = 0;
		ssize_t got = read(in, buf.get(), chunk);
		if (got < 0) {
			syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", "updater", __LINE__,
			       __func__, source, errno, strerror(errno));
			return -1;
		}
		if (got == 0)
			break;
		// Bytes beyond those the records planned would not fit the partition's range.
		if (copied + (uint64_t)got > needed) {
			syslog(LOG_ERR, "%s:%d(%s) read file [%s] more than %llu bytes needed.", "updater",
			       __LINE__, __func__, source, (unsigned long long)needed);
			return -1;
		}
		// A short write counts as a failure; nothing is retried.
		if (write(out, buf.get(), got) != got) {
			syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", "updater", __LINE__,
			       __func__, device, errno, strerror(errno));
			return -1;
		}
		copied += got;
		// Progress counts bytes already written, so a later failure leaves the total partly
		// advanced.
		gDonePatchBytes += got;
		UPDTPublishPatchProgress();
	}
	// A short source fails here: 60000 bytes against 65536 needed is logged and returns -1, while
	// the bytes written stay on the device.
	if (copied != needed) {
		syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.",
		       "updater", __LINE__, __func__, source, (unsigned long long)copied,
		       (unsigned long long)needed, errno, strerror(errno));
		return -1;
	}
	return 0;
}

/* Shared by the MTD access functions. */
#ifndef ZEPA_UPDATER_MTD_PRIVATE_H
#define ZEPA_UPDATER_MTD_PRIVATE_H

#include <unistd.h>

#include "mtd.h"
#include "updt_fail.h"

/* A device descriptor that is closed on every way out. */
class MtdFd {
public:
	explicit MtdFd(int fd) : fd_(fd) {}
	~MtdFd()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	MtdFd(const MtdFd &) = delete;
	MtdFd &operator=(const MtdFd &) = delete;
	operator int() const { return fd_; }
private:
	int fd_;
};

/* Opens the device read-write, asks its size and makes one erase, lock or unlock
 * request over the whole device; szFailFormat (device, errno) is logged when that
 * request returns -1. Messages name szFunc, the function that reports. */
int MtdWholeDeviceRequest(const char *szFunc, const char *szDevice, unsigned long request,
                          const char *szFailFormat);

#endif

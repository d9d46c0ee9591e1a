/*
 * Erases the whole MTD device named by szDevice in one request.
 */
#include "mtd_private.h"

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

int ZEPAMTDErasePartition(const char *szDevice)
{
	return MtdWholeDeviceRequest(__func__, szDevice, MEMERASE,
	                             "Could not erase MTD device: %s, errno = %d\n");
}

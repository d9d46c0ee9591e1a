/* Shared by the MTD access functions. */
#ifndef ZEPA_UPDATER_MTD_PRIVATE_H
#define ZEPA_UPDATER_MTD_PRIVATE_H

#include <unistd.h>

#include "holders.h"
#include "mtd.h"
#include "updt_fail.h"

/* Opens the device read-write, asks its size and makes one erase, lock or unlock
 * request over the whole device; szFailFormat (device, errno) is logged when that
 * request returns -1. Messages name szFunc, the function that reports. */
int MtdWholeDeviceRequest(const char *szFunc, const char *szDevice, unsigned long request,
                          const char *szFailFormat);

#endif

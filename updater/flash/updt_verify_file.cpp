/*
 * Checks a device against a file, counting the bytes as patch progress.
 */
#include "patch_private.h"

int UPDTVerifyFile(const char *source, const char *device, uint64_t needed, uint32_t chunk)
{
	return UPDTTransferFile(__func__, source, device, needed, chunk, true, true);
}

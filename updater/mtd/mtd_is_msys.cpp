#include "mtd.h"
#include "zepa_platform.h"

// A kernel without the flash-kind call answers with an error: that is a FIS flash.
int ZEPAMTDIsMSys(void)
{
	uint32_t word = 0;
	return ZEPAPlatformFlashKind(&word) == 0 && (word & 1) ? 1 : 0;
}

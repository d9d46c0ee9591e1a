/*
 * Returns 1 when the name equals, ignoring case, one of four fixed partition names; a null name
 * gives 0.
 */
#include <strings.h>

#include "patch.h"

int UPDTIsFixedPartition(const char *name)
{
	static const char *const fixed[] = {"zepacfg", "vendor", "RedBoot Config", "FIS Directory"};
	for (const char *f : fixed) {
		if (name && strcasecmp(name, f) == 0)
			return 1;
	}
	return 0;
}

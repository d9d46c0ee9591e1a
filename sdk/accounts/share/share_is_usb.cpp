/*
 * Returns 1 for a name that is usbshare in any case followed only by digits, or exactly usbbackup;
 * NULL gives 0.
 */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "zepa_share.h"

int32_t ZEPAShareIsUsb(const char *szName)
{
	if (!szName)
		return 0;
	if (strncasecmp(szName, "usbshare", 8) == 0) {
		const char *p = szName + 8;
		while (*p && isdigit(static_cast<unsigned char>(*p)))
			p++;
		// For example usbshare1 and USBSHARE pass here, while usbshare1a falls through to the
		// usbbackup check.
		if (!*p)
			return 1;
	}
	return strcmp(szName, "usbbackup") == 0 ? 1 : 0;
}

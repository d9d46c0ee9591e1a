#include <stddef.h>
#include <strings.h>

#include "molb_file.h"

int32_t MOLBFileKeyValueIs(const char *szPath, const char *szKey, const char *szText)
{
	if (szPath == NULL || szKey == NULL || szText == NULL)
		return 0;
	/* A value that does not fit never equals anything. */
	char value[512] = {};
	if (MOLBFileGetKeyValue(szPath, szKey, value, sizeof value, 0) < 0)
		return 0;
	return strcasecmp(value, szText) == 0 ? 1 : 0;
}

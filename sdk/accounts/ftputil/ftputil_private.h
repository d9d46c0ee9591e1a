/* Private helpers of the FTP chroot list. */
#ifndef ZEPA_FTPUTIL_PRIVATE_H
#define ZEPA_FTPUTIL_PRIVATE_H

#include <string.h>

#include "file_rewrite.h"
#include "molb_list.h"
#include "molb_unicode.h"
#include "zepa_ftputil.h"

namespace ftputil {

constexpr char kChrootList[] = ZEPA_FTP_CHROOT_FILE;

/* The name a line carries without its line end, or NULL for a comment or an empty line. */
inline const char *LineName(molb::LineReader &reader)
{
	char *szLine = reader.Text();
	if (szLine[0] == '#' || szLine[0] == '\n')
		return NULL;
	size_t len = strlen(szLine);
	if (len > 0 && szLine[len - 1] == '\n')
		szLine[len - 1] = '\0';
	return szLine;
}

/* Whether the list holds the name, ignoring case (a failed comparison is unequal). */
inline bool Holds(MOLBSZLIST *pList, int32_t index, const char *szName)
{
	return MOLBUnicodeUTF8StrCaseCmp(SzMOLBSzListGet(pList, index), szName) == 0;
}

} // namespace ftputil

#endif

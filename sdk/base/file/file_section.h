/* Private helpers of the [section] functions of the file family. */
#ifndef MOLB_FILE_SECTION_H
#define MOLB_FILE_SECTION_H

#include <string.h>

#include <string>

#include "file_rewrite.h"
#include "molb_hash.h"

namespace molb {

/* A line whose first byte is '[' ends a section, header or not, for the reader and
 * the rewrite alike. */
inline bool EndsSection(const char *data, size_t length)
{
	return length > 0 && data[0] == '[';
}

/* Lines longer than an int32 are seen by their first 2 GiB. */
inline int32_t LineLength(const LineReader &line)
{
	return static_cast<int32_t>(line.Length() > INT32_MAX ? INT32_MAX : line.Length());
}

/* isspace() of the C locale, without its trap for bytes above 0x7F. */
inline bool IsSpace(char c)
{
	return c != '\0' && strchr(" \t\n\v\f\r", c) != nullptr;
}

/* The whole section text, header and pairs, made before the file is touched, so that
 * a bad format or a line break in a name or value fails with nothing written. */
int RenderSection(const char *szSection, MOLBSZHASH *pPairs, const char *szPairFormat,
                  std::string &text);

} // namespace molb

#endif

/*
 * Views a stored record as text that ends at its first NUL or after cbData bytes; null or empty
 * data gives an empty view.
 */
#include <string.h>

#include "user_private.h"

std::string_view UserRecordText(const void *pData, int cbData)
{
	if (!pData || cbData <= 0)
		return {};
	const char *text = static_cast<const char *>(pData);
	const void *nul = memchr(text, '\0', cbData);
	return std::string_view(text, nul ? static_cast<const char *>(nul) - text : cbData);
}

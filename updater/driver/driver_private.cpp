/*
 * Quotes text as one shell word, so it's becomes 'it'\''s'.
 */
#include <string>
#include <string_view>

#include "updater.h"

std::string UPDTShellQuote(std::string_view text)
{
	std::string quoted = "'";
	for (char c : text) {
		if (c == '\'')
			quoted += "'\\''";
		else
			quoted += c;
	}
	quoted += '\'';
	return quoted;
}

/*
 * Splits a line at each colon into at most cMax views and returns the full field count; "a:b:"
 * gives 3.
 */
#include "user_private.h"

int UserSplitColon(std::string_view line, std::string_view *pFields, int cMax)
{
	int count = 0;
	for (;;) {
		size_t colon = line.find(':');
		if (count < cMax)
			pFields[count] = line.substr(0, colon);
		count++;
		if (colon == std::string_view::npos)
			return count;
		line.remove_prefix(colon + 1);
	}
}

/*
 * Splits at up to six ':' so field 6 keeps the rest of the line; "a:x:5:6" gives four fields and
 * three empties and returns true.
 */
#include "user_private.h"

bool UserPasswdFields(std::string_view line, std::string_view (&fields)[7])
{
	int colons = 0;
	for (; colons < 6; colons++) {
		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			break;
		fields[colons] = line.substr(0, colon);
		line.remove_prefix(colon + 1);
	}
	fields[colons] = line;
	for (int i = colons + 1; i < 7; i++)
		fields[i] = std::string_view();
	return colons >= 3;
}

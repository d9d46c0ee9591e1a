/*
 * Recognizes a suffix of exactly six ASCII letters and digits that contains at least one digit,
 * one upper-case letter and one lower-case letter.
 */
#include <string_view>

#include "file_rewrite.h"

namespace molb {

bool IsTempSuffix(std::string_view s)
{
	if (s.size() != 6)
		return false;
	bool digit = false, upper = false, lower = false;
	for (char c : s) {
		if (c >= '0' && c <= '9')
			digit = true;
		else if (c >= 'A' && c <= 'Z')
			upper = true;
		else if (c >= 'a' && c <= 'z')
			lower = true;
		else
			return false;
	}
	// "a1B2c3" passes; "abcdef" fails because it has no digit and no upper-case letter.
	return digit && upper && lower;
}

} // namespace molb

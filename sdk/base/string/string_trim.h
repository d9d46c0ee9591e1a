/* Private helpers of the string family: the trimming rule of MOLBStrTrimSpace as a
 * view, for readers that must not copy or cut the text they look at. */
#ifndef MOLB_STRING_TRIM_H
#define MOLB_STRING_TRIM_H

#include <string_view>

namespace molb {

/* Exactly tab, line feed, carriage return and space; vertical tab and form feed stay. */
inline bool IsTrimBlank(char c)
{
	return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

/* Blanks off both ends, then one pair of enclosing double quotes. */
inline std::string_view TrimSpaceView(std::string_view s)
{
	size_t b = 0, e = s.size();
	while (b < e && IsTrimBlank(s[b]))
		b++;
	while (e > b && IsTrimBlank(s[e - 1]))
		e--;
	s = s.substr(b, e - b);
	if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
		s = s.substr(1, s.size() - 2);
	return s;
}

} // namespace molb

#endif

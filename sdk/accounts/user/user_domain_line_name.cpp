/*
 * Returns the name before the fixed ":x:-1:-1:::" tail, only when that name is non-empty and holds
 * a backslash.
 */
#include "user_private.h"

std::string_view UserDomainLineName(std::string_view line)
{
	constexpr std::string_view kTail = ":x:-1:-1:::";
	if (line.size() <= kTail.size() || line.substr(line.size() - kTail.size()) != kTail)
		return {};
	std::string_view name = line.substr(0, line.size() - kTail.size());
	return name.find('\\') == std::string_view::npos ? std::string_view() : name;
}

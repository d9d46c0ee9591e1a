/*
 * Compares two dotted version strings part by part and returns 1, -1 or 0. Parts are numbers or
 * the tags alpha, beta and rc, which rank below zero. When all shared parts are equal, the version
 * with more parts is greater. For example, "2.10" against "2.9" compares 10 with 9 and returns 1.
 */
#include <ctype.h>
#include <stdlib.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "updater.h"

namespace {

// Numeric parts compare by value, not by what fits the machine's long (32 bits on the
// appliance).
long long PartValue(const std::string &part)
{
	// strtoll stops at the first non-digit, so "3a" counts as 3. Text that is not a known tag
	// counts as 0.
	if (!part.empty() && isdigit((unsigned char)part[0]))
		return strtoll(part.c_str(), nullptr, 10);
	if (strcasecmp(part.c_str(), "alpha") == 0)
		return -30;
	if (strcasecmp(part.c_str(), "beta") == 0)
		return -20;
	if (strcasecmp(part.c_str(), "rc") == 0)
		return -10;
	return 0;
}

std::vector<long long> Parts(std::string_view text)
{
	// Only the first 32 characters are compared.
	text = text.substr(0, 32);
	std::vector<long long> parts;
	if (text.empty())
		return parts;
	size_t start = 0;
	for (;;) {
		size_t dot = text.find('.', start);
		// When no dot is left, substr takes the rest. An empty part, as in "2..1", counts as 0.
		parts.push_back(PartValue(std::string(text.substr(start, dot - start))));
		if (dot == std::string_view::npos)
			return parts;
		start = dot + 1;
	}
}

} // namespace

int UPDTCompareVersion(const char *szA, const char *szB)
{
	// A null on either side compares as equal.
	if (szA == nullptr || szB == nullptr)
		return 0;
	std::vector<long long> a = Parts(szA), b = Parts(szB);
	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		if (a[i] != b[i])
			return a[i] > b[i] ? 1 : -1;
	}
	if (a.size() != b.size())
		return a.size() > b.size() ? 1 : -1;
	return 0;
}

// shadow lines from arbitrary bytes: exactly nine fields are accepted, the strings come
// back whole, and every number is what the appliance's atoi() reads.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_records.h"
#include "molb_error.h"
#include "zepa_user_db.h"

namespace {

// The 32-bit atoi: strtol saturating at the range of a 32-bit long.
int Atoi32(const std::string &text)
{
	long long v = strtoll(text.c_str(), nullptr, 10);
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return static_cast<int>(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *bytes = reinterpret_cast<const char *>(data);
	std::string line(bytes, strnlen(bytes, size));
	std::vector<std::string> fields = fuzz::Split(line, ':');

	ZEPAUSERSHADOW *rec = nullptr;
	int cb = 0;
	int rc = ZEPAUserDBShadowUnpack(line.c_str(), &rec, &cb);
	if (fields.size() != 9 || fields[0].empty()) {
		fuzz::Check(rc == -1 && rec == nullptr, "a malformed line was accepted");
		return 0;
	}
	fuzz::Check(rc == 0 && rec != nullptr, "a well-formed line was refused");
	fuzz::Check(fields[0] == rec->szName && fields[1] == rec->szPasswd, "a string changed");
	const int numbers[7] = {rec->lastChange, rec->min,    rec->max, rec->warn,
	                        rec->inactive,   rec->expire, rec->flag};
	for (int i = 0; i < 7; i++)
		fuzz::Check(numbers[i] == Atoi32(fields[2 + i]), "a number differs from atoi");

	// a second line into the same buffer, as a walk reuses it
	fuzz::Check(ZEPAUserDBShadowUnpack("a:b:1:2:3:4:5:6:7", &rec, &cb) == 0 && rec->flag == 7 &&
	                strcmp(rec->szPasswd, "b") == 0,
	            "reused buffer");
	free(rec);
	return 0;
}

// Group lines from arbitrary bytes: the reader must agree with a plain model of the
// line (four ':' fields, members split at ',', "nobody" and empty names dropped), and a
// record read must be one sound block whose strings all lie inside it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_records.h"
#include "molb_error.h"
#include "zepa_group.h"
#include "zepa_group_db.h"

namespace {

bool Inside(const ZEPAGROUP *g, const char *p)
{
	const char *b = reinterpret_cast<const char *>(g);
	return p >= b && p + strlen(p) < b + g->cbAlloc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string line(reinterpret_cast<const char *>(data), size);
	line.resize(strlen(line.c_str()));
	const std::vector<std::string> fields = fuzz::Split(line, ':');

	ZEPAGROUP *g = nullptr;
	MOLBErrorSet(0);
	int32_t got = ZEPAGroupDBUnpack(line.c_str(), &g);
	const std::string tail = ":x:-1:";
	const bool domainTail = line.size() > tail.size() &&
	                        line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
	                        line.find('\\') < line.size() - tail.size();
	if (fields.size() != 4 && domainTail) {
		// a domain name holding ':' is read by its line's fixed tail
		fuzz::Check(got == 0 && g != nullptr && g->gid == -1 && g->type == 2 &&
		            line.substr(0, line.size() - tail.size()) == g->szName && !g->ppszMember[0],
		            "domain line");
		ZEPAGroupFree(g);
		return 0;
	}
	if (fields.size() != 4) {
		fuzz::Check(got == -1 && MOLBErrorGet() == MOLB_ERR_MALFORMED, "field count not refused");
		fuzz::Check(g == nullptr, "record made from a refused line");
		return 0;
	}
	if (fields[0].empty()) {
		fuzz::Check(got == -1 && MOLBErrorGet() == MOLB_ERR_GROUP_NAME, "empty name not refused");
		return 0;
	}
	fuzz::Check(got == 0 && g != nullptr, "good line refused");
	fuzz::Check(Inside(g, g->szName) && fields[0] == g->szName, "name");
	fuzz::Check(g->type == (fields[0].find('\\') != std::string::npos ? 2 : 1), "type");
	std::vector<std::string> want;
	for (const std::string &m : fuzz::Split(fields[3], ','))
		if (!m.empty() && m != "nobody")
			want.push_back(m);
	size_t i = 0;
	for (; g->ppszMember[i]; i++) {
		fuzz::Check(i < want.size() && Inside(g, g->ppszMember[i]) && want[i] == g->ppszMember[i],
		            "member");
	}
	fuzz::Check(i == want.size(), "member count");

	// The same block read again over itself stays sound.
	std::string again = line;
	fuzz::Check(ZEPAGroupDBUnpack(again.c_str(), &g) == 0 && fields[0] == g->szName, "reread");
	struct group u {};
	fuzz::Check(ZEPAGroupToUnixGroup(g, &u) == 0 && u.gr_mem == g->ppszMember, "unix view");
	ZEPAGroupFree(g);
	return 0;
}

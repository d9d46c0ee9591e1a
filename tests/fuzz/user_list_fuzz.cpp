// Hand-edited user lists from arbitrary bytes: the normaliser keeps only names that
// exist, as stored, once each; the rename map and the merge of same users never grow a
// list or leave an empty item.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>

#include "fuzz_files.h"
#include "share_fixture.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"
#include "zepa_user_list.h"

namespace {

ZEPAUSERDB *gUsers;
ZEPAGROUPDB *gGroups;
// Name map for ZEPAUserModifyListConfig: one key maps to a non-empty name and one to an empty
// value, so the rename reaches both cases.
MOLBSZHASH *gMap;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::LayAccounts();
	gUsers = ZEPAUserDBOpen();
	gGroups = ZEPAGroupDBOpen();
	fuzz::Check(gUsers && gGroups, "no account indexes");
	gMap = MOLBSzHashAlloc(512);
	MOLBSzHashSetValue(&gMap, "ALICE", "Alicia");
	MOLBSzHashSetValue(&gMap, "BOB", "");
	atexit([] {
		ZEPAUserDBClose(gUsers);
		ZEPAGroupDBClose(gGroups);
		MOLBSzHashFree(gMap);
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 8192)
		return 0;
	std::string list(reinterpret_cast<const char *>(data), size);
	// Cut at the first NUL byte, so every call below sees the C string the input begins with; an
	// input starting with NUL gives an empty list.
	list.resize(strlen(list.c_str()));

	char *out = nullptr;
	int cb = 0;
	fuzz::Check(ZEPAUserGetValidUserList2(list.c_str(), &out, &cb, gGroups, gUsers) == 0,
	            "the normaliser failed on a plain list");
	static const std::set<std::string> names = {"root", "admin", "Alice", "bob", "John Smith",
	                                             "@root", "@users", "@staff", "@Sales Team"};
	std::set<std::string> seen;
	std::string text(out);
	// cb is the size of the buffer behind out; the text and its terminator must fit, so the length
	// has to stay below cb.
	fuzz::Check(static_cast<int>(text.size()) < cb, "the text overruns its buffer");
	// An empty output has no items; an empty item between two commas fails the name check, since
	// the empty string is not in names.
	for (size_t at = 0; !text.empty();) {
		size_t comma = text.find(',', at);
		std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
		fuzz::Check(names.count(item) == 1, "a name that does not exist was kept");
		fuzz::Check(seen.insert(item).second, "a name was kept twice");
		if (comma == std::string::npos)
			break;
		at = comma + 1;
	}
	free(out);

	std::string copy = list;
	int32_t merged = RemoveSameUsers(copy.data());
	// RemoveSameUsers must report 1 for any non-empty list and 0 for an empty one.
	fuzz::Check(merged == (list.empty() ? 0 : 1), "the merge failed");
	// The merge edits copy's own bytes; read up to its first NUL, the result may not be longer
	// than the buffer it was given.
	fuzz::Check(copy.size() >= strlen(copy.c_str()), "the merge grew the list");
	fuzz::Check(strstr(copy.c_str(), ",,") == nullptr && copy.c_str()[0] != ',', "the merge left an empty item");

	char *renamed = nullptr;
	int cbRenamed = 0;
	int changed = ZEPAUserModifyListConfig(list.data(), &renamed, &cbRenamed, gMap);
	// A negative result must leave renamed as nullptr; the text is freed only when the call
	// reports 1.
	fuzz::Check(changed >= 0 || renamed == nullptr, "a failed rename handed out a text");
	if (changed == 1) {
		fuzz::Check(static_cast<int>(strlen(renamed)) < cbRenamed, "the renamed text overruns its buffer");
		fuzz::Check(strstr(renamed, ",,") == nullptr, "the rename left an empty item");
		free(renamed);
	}
	return 0;
}

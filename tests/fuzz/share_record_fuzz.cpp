// Stored share values from arbitrary bytes: a value is either refused or unpacked into a
// record whose strings all lie inside its block, and which packs back into a value that
// reads the same.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_records.h"
#include "zepa_share_db.h"

namespace {

// Half of the inputs are the fields of a share (lines: name, comment, path, three lists)
// whose packed value then gets a few 4-byte fields overwritten.
std::string NearlySound(const uint8_t *data, size_t size)
{
	std::string_view in(reinterpret_cast<const char *>(data), size);
	std::string_view text = fuzz::PatchFront(in, 2);
	std::string field[6];
	for (int i = 0; i < 6 && !text.empty(); i++) {
		field[i] = fuzz::TakeLine(text);
		field[i].resize(strlen(field[i].c_str()));
	}
	ZEPASHARE t {};
	t.szName = field[0].empty() ? const_cast<char *>("x") : field[0].data();
	t.szComment = field[1].data();
	t.szPath = field[2].data();
	t.szInvalidUsers = field[3].data();
	t.szWriteList = field[4].data();
	t.szReadList = field[5].data();
	t.fType = 1;
	void *v = ZEPAShareDBPack(&t);
	if (!v)
		return std::string();
	int32_t len;
	memcpy(&len, static_cast<char *>(v) + 40, 4);
	std::string value(static_cast<char *>(v), len);
	ZEPAShareFree(v);
	fuzz::Patch(value, in, 2);
	return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > (1u << 20))
		return 0;
	std::string input = fuzz::RecordInput(data, size, NearlySound);
	size = input.size();
	char *value = static_cast<char *>(malloc(size ? size : 1));
	memcpy(value, input.data(), size);
	ZEPASHARE *share = nullptr;
	if (!ShareDBValueIsSound(value, static_cast<int32_t>(size)) || ZEPAShareDBUnPack(value, &share) < 0) {
		ZEPAShareFree(share);
		free(value);
		return 0;
	}
	const char *lo = reinterpret_cast<const char *>(share) + sizeof(ZEPASHARE);
	const char *hi = reinterpret_cast<const char *>(share) + share->cbAlloc;
	for (char *s : {share->szName, share->szComment, share->szPath, share->szInvalidUsers,
	                share->szWriteList, share->szReadList})
		fuzz::Check(s >= lo && s + strlen(s) < hi, "a string outside the record");
	if (share->szName[0]) {
		void *again = ZEPAShareDBPack(share);
		fuzz::Check(again != nullptr, "an unpacked record does not pack");
		int32_t len;
		memcpy(&len, static_cast<char *>(again) + 40, 4);
		ZEPASHARE *back = nullptr;
		fuzz::Check(ShareDBValueIsSound(again, len) && ZEPAShareDBUnPack(again, &back) == 0,
		            "a packed record does not unpack");
		fuzz::Check(strcmp(back->szName, share->szName) == 0 && strcmp(back->szPath, share->szPath) == 0 &&
		                strcmp(back->szReadList, share->szReadList) == 0 && back->fType == share->fType,
		            "a record does not read back");
		ZEPAShareFree(back);
		ZEPAShareFree(again);
	}
	ZEPAShareFree(share);
	free(value);
	return 0;
}

// Stored share values from arbitrary bytes: a value is either refused or unpacked into a
// record whose strings all lie inside its block, and which packs back into a value that
// reads the same.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "zepa_share_db.h"

namespace {

// Half of the inputs are the fields of a share (lines: name, comment, path, three lists)
// whose packed value then gets a few 4-byte fields overwritten.
std::string NearlySound(const uint8_t *data, size_t size)
{
	std::string_view in(reinterpret_cast<const char *>(data), size);
	size_t patches = std::min<size_t>(in.size() / 8, 2);
	std::string_view text = in.substr(0, in.size() - patches * 8);
	std::string field[6];
	for (int i = 0; i < 6 && !text.empty(); i++) {
		size_t nl = text.find('\n');
		field[i] = std::string(text.substr(0, nl));
		field[i].resize(strlen(field[i].c_str()));
		text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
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
	const char *p = in.data() + in.size() - patches * 8;
	for (size_t i = 0; i < patches; i++, p += 8) {
		uint32_t at, x;
		memcpy(&at, p, 4);
		memcpy(&x, p + 4, 4);
		at = at % (value.size() - 3);
		memcpy(&value[at], &x, 4);
	}
	return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > (1u << 20))
		return 0;
	std::string input = data[0] & 1 ? NearlySound(data + 1, size - 1)
	                                 : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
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

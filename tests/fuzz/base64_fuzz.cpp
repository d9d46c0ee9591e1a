// Base64 decoding of arbitrary text into every kind of room: never a byte past the
// room, the count within it, and the same answer whatever the room. The encoder's text
// of the decoded bytes, where it covers them, decodes back to them.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "molb_string.h"

namespace {

void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "base64_fuzz: %s\n", what);
		abort();
	}
}

int32_t Decode(const std::string &text, std::vector<unsigned char> &out, int32_t room)
{
	out.assign(room, 0);
	int32_t size = room;
	int32_t result = SzBase64Decode(text.data(), static_cast<int32_t>(text.size()),
	                                room ? out.data() : nullptr, &size);
	Check(result == 0 || result == 1, "result is not 0 or 1");
	Check(size >= 0 && size <= room, "count outside the room");
	out.resize(size);
	return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	// the first byte picks a small room, the rest is the text (NULs included)
	int32_t smallRoom = data[0] % 8;
	std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

	std::vector<unsigned char> full, part;
	int32_t room = static_cast<int32_t>(text.size());
	int32_t result = Decode(text, full, room);
	Check(Decode(text, part, smallRoom) == result, "the room changed the result");
	Check(part.size() == std::min(full.size(), static_cast<size_t>(smallRoom)) &&
	          std::equal(part.begin(), part.end(), full.begin()),
	      "a small room kept other bytes");

	// re-encode what was decoded, up to a group that begins with NUL, and decode again
	size_t encodable = 0;
	while (encodable < full.size() && full[encodable] != 0 && encodable < 1533)
		encodable = std::min(encodable + 3, full.size());
	encodable = std::min<size_t>(encodable, 1533);
	static const unsigned char kNone[1] = {0};
	const char *encoded = SzBase64EncodeOneLine(full.empty() ? kNone : full.data(),
	                                            static_cast<int32_t>(encodable));
	Check(encoded != nullptr, "encoder refused a short input");
	std::vector<unsigned char> back;
	Check(Decode(encoded, back, static_cast<int32_t>(strlen(encoded))) == 1,
	      "encoder's text is not valid Base64");
	Check(back.size() == encodable && std::equal(back.begin(), back.end(), full.begin()),
	      "round trip changed the bytes");
	return 0;
}

// What the record fuzz targets share: lines split into their fields, and inputs that
// half of the time become a nearly sound record instead of raw bytes.
#ifndef ZEPA_FUZZ_RECORDS_H
#define ZEPA_FUZZ_RECORDS_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.h"

namespace fuzz {

// The fields of a line at every sep, empty ones and the last included.
inline std::vector<std::string> Split(const std::string &s, char sep)
{
	std::vector<std::string> out;
	size_t pos = 0;
	for (;;) {
		size_t at = s.find(sep, pos);
		out.push_back(s.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
		if (at == std::string::npos)
			return out;
		pos = at + 1;
	}
}

// The first line of text (all of it without a line end), taken off the text.
inline std::string TakeLine(std::string_view &text)
{
	size_t nl = text.find('\n');
	std::string line(text.substr(0, nl));
	text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
	return line;
}

// Random bytes are almost never a sound record, so a nearly sound one is built: the
// front of the input makes a sound record, and up to `most` 8-byte pairs at its end
// (offset, value) each overwrite 4 bytes of it.
inline size_t PatchCount(std::string_view in, size_t most)
{
	return std::min<size_t>(in.size() / 8, most);
}

inline std::string_view PatchFront(std::string_view in, size_t most)
{
	return in.substr(0, in.size() - PatchCount(in, most) * 8);
}

inline void Patch(std::string &record, std::string_view in, size_t most)
{
	size_t patches = PatchCount(in, most);
	const char *p = in.data() + in.size() - patches * 8;
	for (size_t i = 0; i < patches && record.size() >= 4; i++, p += 8) {
		uint32_t at, v;
		memcpy(&at, p, 4);
		memcpy(&v, p + 4, 4);
		at = at % (record.size() - 3);
		memcpy(&record[at], &v, 4);
	}
}

// The input's first byte chooses: odd, the rest builds a nearly sound record; even, the
// rest is the record as it is.
inline std::string RecordInput(const uint8_t *data, size_t size,
                               std::string (*nearlySound)(const uint8_t *, size_t))
{
	return data[0] & 1 ? nearlySound(data + 1, size - 1)
	                   : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
}

} // namespace fuzz

#endif

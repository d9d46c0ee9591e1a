// The one reader and writer of the stored formats' 16- and 32-bit fields, pinned to
// literal bytes: the format tests build their expected bytes through it as well.
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "byte_order.h"

namespace {

TEST(ByteOrder, FieldsAreLittleEndianAtAnyAddress)
{
	struct {
		uint32_t value;
		const char *bytes; // least significant first
	} rows[] = {
		{0x00000000, "\x00\x00\x00\x00"},
		{0x00000010, "\x10\x00\x00\x00"},
		{0x12345678, "\x78\x56\x34\x12"},
		{0xFFFFFFFE, "\xFE\xFF\xFF\xFF"},
		{0x80000001, "\x01\x00\x00\x80"},
	};
	for (const auto &row : rows) {
		const std::string want(row.bytes, 4);
		// Every offset in a word, so that a field need not be aligned.
		for (size_t at = 0; at < 4; at++) {
			std::string buf(9, '\xA5');
			molb::PutLE32(&buf[at], row.value);
			EXPECT_EQ(buf.substr(at, 4), want) << std::hex << row.value << " at " << at;
			EXPECT_EQ(buf.substr(0, at) + buf.substr(at + 4), std::string(5, '\xA5'));
			EXPECT_EQ(molb::GetLE32(&buf[at]), row.value) << at;

			buf.assign(9, '\xA5');
			molb::PutLE16(&buf[at], static_cast<uint16_t>(row.value));
			EXPECT_EQ(buf.substr(at, 2), want.substr(0, 2)) << std::hex << row.value << " at " << at;
			EXPECT_EQ(buf.substr(0, at) + buf.substr(at + 2), std::string(7, '\xA5'));
			EXPECT_EQ(molb::GetLE16(&buf[at]), static_cast<uint16_t>(row.value)) << at;
		}
	}
}

} // namespace

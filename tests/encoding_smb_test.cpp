#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "zepa_encoding_smb.h"

namespace {

// Marks the error state, so that a call that must set no code can be seen not to.
constexpr int32_t kUntouched = 0x7700;
// What a result buffer holds before a call that must not write it.
const std::string kUnwritten(16, '\xA5');

std::string Hex(const std::string &bytes)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

std::string FromHex(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
	return out;
}

using testkit::Output;

// The upper-case hex digest that openssl's legacy provider gives for the bytes.
std::string OpensslMD4(const std::string &message)
{
	testkit::WriteFile("/tmp/md4.in", message);
	std::string out = Output("openssl md4 -provider legacy -provider default < /tmp/md4.in");
	size_t eq = out.find("= ");
	if (eq == std::string::npos)
		return "openssl failed: " + out;
	std::string hex = out.substr(eq + 2, 32);
	for (char &c : hex)
		c = (char)toupper((unsigned char)c);
	return hex;
}

// DES-ECB of whole blocks under an 8-byte key, by openssl.
std::string OpensslDES(const std::string &key, const std::string &blocks, bool encrypt)
{
	testkit::WriteFile("/tmp/des.in", blocks);
	return Output(std::string("openssl enc -des-ecb -nopad -provider legacy -provider default ") +
	              (encrypt ? "-e" : "-d") + " -K " + Hex(key) + " < /tmp/des.in");
}

std::string LM(const std::string &password, int *result)
{
	std::string out = kUnwritten;
	*result = ZEPAEncodingSmbLMHash(password.c_str(), (unsigned char *)out.data(), 16);
	return out;
}

std::string NT(const std::string &password, int *result)
{
	std::string out = kUnwritten;
	*result = ZEPAEncodingSmbMD4Hash(password.c_str(), (unsigned char *)out.data(), 16);
	return out;
}

std::string MD4(const std::string &message)
{
	unsigned char digest[16];
	ZEPAEncodingSmbMD4((const unsigned char *)message.data(), message.size(), digest);
	return Hex(std::string((char *)digest, 16));
}

void CodePage(const std::string &code)
{
	testkit::WriteFile("/etc/zepainfo.conf", "hostname=\"zepa\"\ncodepage=\"" + code + "\"\n");
}

TEST(EncodingSmb, PublishedVectors)
{
	CodePage("enu");
	struct {
		const char *password, *lm, *nt;
	} rows[] = {
		{"password", "E52CAC67419A9A224A3B108F3FA6CB6D", "8846F7EAEE8FB117AD06BDD830B7586C"},
		{"", "AAD3B435B51404EEAAD3B435B51404EE", "31D6CFE0D16AE931B73C59D7E0C089C0"},
	};
	MOLBErrorSet(kUntouched);
	for (const auto &row : rows) {
		int r;
		EXPECT_EQ(Hex(LM(row.password, &r)), row.lm) << row.password;
		EXPECT_EQ(r, 0);
		EXPECT_EQ(Hex(NT(row.password, &r)), row.nt) << row.password;
		EXPECT_EQ(r, 0);
	}
	EXPECT_EQ(MOLBErrorGet(), kUntouched);
}

TEST(EncodingSmb, MD4AgreesWithRFCAndOpenssl)
{
	struct {
		const char *message, *digest;
	} rfc[] = {
		{"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
		{"a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
		{"abc", "A448017AAF21D8525FC10AE87AA6729D"},
		{"message digest", "D9130A8164549FE818874806E1C7014B"},
		{"abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		 "E33B4DDC9C38F2199C3E7B164FCC0536"},
	};
	for (const auto &row : rfc)
		EXPECT_EQ(MD4(row.message), row.digest) << row.message;

	// Every way the last block can fall: one block, two blocks past 55 bytes, none left.
	std::mt19937 random(13);
	for (size_t length : {1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 254, 1000}) {
		std::string message(length, '\0');
		for (char &c : message)
			c = (char)random();
		EXPECT_EQ(MD4(message), OpensslMD4(message)) << length;
	}
}

TEST(EncodingSmb, DESAgreesWithOpenssl)
{
	// The worked example of the standard's literature.
	std::string key = FromHex("133457799BBCDFF1"), plain = FromHex("0123456789ABCDEF");
	unsigned char out[8];
	ZEPAEncodingSmbDESBlock((const unsigned char *)key.data(), (const unsigned char *)plain.data(),
	                        out, 1);
	EXPECT_EQ(Hex(std::string((char *)out, 8)), "85E813540F0AB405");

	std::mt19937 random(46);
	for (int k = 0; k < 16; k++) {
		std::string key(8, '\0'), blocks(64, '\0');
		for (char &c : key)
			c = (char)random();
		for (char &c : blocks)
			c = (char)random();
		std::string encrypted, decrypted;
		for (size_t i = 0; i < blocks.size(); i += 8) {
			unsigned char e[8], d[8];
			ZEPAEncodingSmbDESBlock((const unsigned char *)key.data(),
			                        (const unsigned char *)blocks.data() + i, e, 1);
			ZEPAEncodingSmbDESBlock((const unsigned char *)key.data(), e, d, 0);
			encrypted.append((char *)e, 8);
			decrypted.append((char *)d, 8);
		}
		EXPECT_EQ(Hex(encrypted), Hex(OpensslDES(key, blocks, true))) << Hex(key);
		EXPECT_EQ(Hex(decrypted), Hex(blocks)) << Hex(key);
		// The parity bits take no part.
		std::string flipped = key;
		for (char &c : flipped)
			c ^= 1;
		unsigned char e[8];
		ZEPAEncodingSmbDESBlock((const unsigned char *)flipped.data(),
		                        (const unsigned char *)blocks.data(), e, 1);
		EXPECT_EQ(Hex(std::string((char *)e, 8)), Hex(encrypted.substr(0, 8)));
	}
}

// The NT hash as openssl makes it: MD4 of the UTF-16LE form (iconv), at most 127 units,
// a surrogate pair never cut in half.
std::string OpensslNT(const std::string &password)
{
	testkit::WriteFile("/tmp/nt.pw", password);
	std::string message = Output("iconv -f UTF-8 -t UTF-16LE /tmp/nt.pw");
	if (message.size() > 254)
		message.resize(254);
	if (message.size() >= 2 && ((unsigned char)message.back() & 0xFC) == 0xD8)
		message.resize(message.size() - 2);
	return OpensslMD4(message);
}

TEST(EncodingSmb, NTAgreesWithOpenssl)
{
	const std::string smile = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
	std::vector<std::string> passwords = {
		"password", "Password", "PASSWORD", "a", "p@ss w0rd!",
		std::string(27, 'x'), std::string(28, 'x'), // 54 and 56 message bytes
		std::string(32, 'x'),                       // 64 bytes: the trailer in a block of its own
		std::string(127, 'k'), std::string(128, 'k'), std::string(200, 'k'),
		"M\xC3\xBCller\xE2\x82\xAC",                           // Müller€
		"\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",    // Пароль
		"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",                // 日本語
		"a" + smile + "b", smile, smile + smile + smile,
		"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",                    // U+10000 and U+10FFFF
		std::string(126, 'k') + smile,                         // the pair fits whole
		std::string(125, 'k') + smile + "z",                   // fits, "z" is the 128th unit
		std::string(126, 'k') + "z" + smile,
		std::string(125, 'k') + "z" + smile + "tail",          // the pair would be cut: left out
		std::string(120, 'k') + smile + smile + smile + smile, // 127th unit a low surrogate
	};
	for (const std::string &password : passwords) {
		int r;
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(Hex(NT(password, &r)), OpensslNT(password)) << password;
		EXPECT_EQ(r, 0);
		EXPECT_EQ(MOLBErrorGet(), kUntouched);
	}

	// Past 127 units nothing counts; letter case always does.
	int r;
	EXPECT_EQ(NT(std::string(127, 'k') + "abc", &r), NT(std::string(300, 'k'), &r));
	EXPECT_NE(NT("password", &r), NT("PASSWORD", &r));
}

// The LM hash as openssl makes it: python upper-cases and converts to the code page,
// openssl encrypts the magic text under the two keys.
std::string OpensslLM(const std::string &password, const std::string &pythonCodec)
{
	testkit::WriteFile("/tmp/lm.pw", password);
	std::string material = FromHex(Output(
		"python3 -c 'import sys; "
		"print(open(\"/tmp/lm.pw\", encoding=\"utf-8\").read().upper()"
		".encode(sys.argv[1])[:14].hex())' " + pythonCodec));
	material.resize(14, '\0');
	std::string hash;
	for (int half = 0; half < 2; half++) {
		uint64_t bits = 0;
		for (int i = 0; i < 7; i++)
			bits = bits << 8 | (unsigned char)material[7 * half + i];
		std::string key;
		for (int i = 0; i < 8; i++)
			key += (char)(((bits >> (49 - 7 * i)) & 0x7F) << 1);
		hash += OpensslDES(key, "KGS!@#$%", true);
	}
	return Hex(hash);
}

TEST(EncodingSmb, LMAgreesWithOpensslInEveryCodePage)
{
	const std::string smile = "\xF0\x9F\x98\x80";
	struct {
		const char *code, *codec;
		std::string password;
	} rows[] = {
		{"enu", "cp1252", "password"},
		{"enu", "cp1252", "1234567"},              // the second half all zero
		{"enu", "cp1252", "12345678901234"},
		{"enu", "cp1252", "12345678901234-and-more"}, // past 14 bytes nothing counts
		{"enu", "cp1252", std::string(127, 'q')},
		{"ger", "cp1252", "M\xC3\xBCller\xE2\x82\xAC"},  // Müller€
		{"ger", "cp1252", "Stra\xC3\x9F" "e"},           // ß upper-cases to SS
		{"rus", "cp1251", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
		{"plk", "cp1250", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"}, // Zażółć
		{"trk", "cp1254", "\xC5\x9Fifre"},                       // şifre
		{"jpn", "cp932", "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89"},
		{"chs", "gbk", "\xE5\xAF\x86\xE7\xA0\x81"},
		{"krn", "cp949", "\xEC\x95\x94\xED\x98\xB8"},
		{"cht", "cp950", "\xE5\xAF\x86\xE7\xA2\xBC"},
		{"utf8", "utf-8", "pass" + smile},
	};
	for (const auto &row : rows) {
		CodePage(row.code);
		int r;
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(Hex(LM(row.password, &r)), OpensslLM(row.password, row.codec))
			<< row.code << " " << row.password;
		EXPECT_EQ(r, 0);
		EXPECT_EQ(MOLBErrorGet(), kUntouched);
	}
}

TEST(EncodingSmb, LMPropertiesOfTheKeyMaterial)
{
	CodePage("enu");
	int r;
	std::string empty = LM("", &r);
	EXPECT_EQ(empty.substr(0, 8), empty.substr(8));
	EXPECT_EQ(LM("PassWord", &r), LM("password", &r));
	EXPECT_EQ(LM("abcdefghijklmnXYZ", &r), LM("ABCDEFGHIJKLMN123", &r));
	EXPECT_EQ(LM("seven77", &r).substr(8), empty.substr(8));
	EXPECT_NE(LM("seven778", &r).substr(8), empty.substr(8));
}

TEST(EncodingSmb, BadArguments)
{
	CodePage("enu");
	unsigned char buf[16];
	struct {
		const char *password;
		unsigned char *buffer;
		int size;
		int32_t code;
	} rows[] = {
		{"password", buf, 15, MOLB_ERR_BUFFER_SMALL},
		{"password", buf, 0, MOLB_ERR_BUFFER_SMALL},
		{"password", buf, -16, MOLB_ERR_BUFFER_SMALL},
		{nullptr, buf, 16, MOLB_ERR_BAD_PARAM},
		{"password", nullptr, 16, MOLB_ERR_BAD_PARAM},
	};
	for (auto hash : {ZEPAEncodingSmbLMHash, ZEPAEncodingSmbMD4Hash}) {
		for (const auto &row : rows) {
			memset(buf, 0xA5, sizeof buf);
			MOLBErrorSet(kUntouched);
			EXPECT_EQ(hash(row.password, row.buffer, row.size), -1) << row.size;
			EXPECT_EQ(MOLBErrorGet(), row.code) << row.size;
			EXPECT_EQ(std::string((char *)buf, 16), kUnwritten);
		}
		EXPECT_EQ(hash("password", buf, 16), 0);
	}
}

TEST(EncodingSmb, InvalidUTF8IsRefusedAndThePasswordNeverLogged)
{
	CodePage("enu");
	testkit::Syslog log;
	struct {
		std::string password;
		int position; // characters before the bad one
	} rows[] = {
		{"abc\xC3", 3},             // cut short
		{"ab\xE2\x82", 2},
		{"\x80secret", 0},          // a lone continuation byte
		{"s\xC0\xAFsecret", 1},     // overlong '/'
		{"se\xED\xA0\x80secret", 2}, // a surrogate written as UTF-8
		{"sec\xF4\x90\x80\x80", 3}, // past U+10FFFF
		{"secr\xFF", 4},
		{"\xC3\xBC\xF0\x9F\x98\x80\xF8\x88\x80\x80\x80", 2}, // five-byte form
		{std::string(140, 'k') + "\xFE", 140},             // also past what is hashed
	};
	for (const auto &row : rows) {
		log.Clear();
		int r;
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(NT(row.password, &r), kUnwritten) << row.position;
		EXPECT_EQ(r, -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOWER_LAYER);
		std::vector<std::string> messages = log.Messages();
		ASSERT_EQ(messages.size(), 1u) << row.position;
		EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "encoding_smb_md4hash:",
			" Bad UTF-8 character after [" + std::to_string(row.position) +
			"]-th character of string")) << messages[0];

		MOLBErrorSet(kUntouched);
		EXPECT_EQ(LM(row.password, &r), kUnwritten) << row.position;
		EXPECT_EQ(r, -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOWER_LAYER);
	}
	// Nothing of any password, valid or not, reaches the log.
	log.Clear();
	const std::string secret = "Sw0rdf1sh\xF0\x9F\x98\x80";
	int r;
	NT(secret, &r);
	LM(secret, &r);
	NT(secret + "\xFF", &r);
	LM(secret + "\xFF", &r);
	for (const std::string &message : log.Messages())
		EXPECT_EQ(message.find("Sw0rdf1sh"), std::string::npos) << message;
}

TEST(EncodingSmb, LMThatCannotBeMadeFails)
{
	int r;
	// No configuration, or no such code page: the lookup's own outcome stands.
	MOLBErrorSet(kUntouched);
	EXPECT_EQ(LM("password", &r), kUnwritten);
	EXPECT_EQ(r, -1);
	EXPECT_NE(MOLBErrorGet(), kUntouched);
	CodePage("xyz");
	EXPECT_EQ(LM("password", &r), kUnwritten);
	EXPECT_EQ(r, -1);

	// Longer than the 128-byte work buffers once upper-cased: no code of its own.
	CodePage("enu");
	std::string sharpS;
	for (int i = 0; i < 64; i++)
		sharpS += "\xC3\x9F"; // 128 bytes upper-cased
	std::string fits = std::string(127, 'q');
	struct {
		std::string password;
		int result;
	} rows[] = {
		{fits, 0},
		{fits + "q", -1},
		{sharpS.substr(0, 126), 0},
		{sharpS, -1},
	};
	for (const auto &row : rows) {
		MOLBErrorSet(kUntouched);
		std::string hash = LM(row.password, &r);
		EXPECT_EQ(r, row.result) << row.password.size();
		EXPECT_EQ(hash == kUnwritten, row.result < 0);
		EXPECT_EQ(MOLBErrorGet(), kUntouched);
	}
	// The NT hash knows no such limit.
	EXPECT_NE(NT(sharpS, &r), kUnwritten);
	EXPECT_EQ(r, 0);
}

TEST(EncodingSmb, LMWithoutItsConverterFails)
{
	// A code page whose converter table cannot be found.
	setenv("ICU_DATA", "/nonexistent", 1);
	CodePage("enu");
	int r;
	MOLBErrorSet(kUntouched);
	EXPECT_EQ(LM("password", &r), kUnwritten);
	EXPECT_EQ(r, -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	// The NT hash needs no converter.
	EXPECT_EQ(Hex(NT("password", &r)), "8846F7EAEE8FB117AD06BDD830B7586C");
}

} // namespace

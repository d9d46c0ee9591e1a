// The string scrambler: its output for known texts, the machine's properties (the
// reflector pairs every byte value with another, so scrambling twice gives the text
// back and no byte stays itself), the buffer rules and its check of crypt().
#include <crypt.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"
#include "zepa_crypt_str.h"

// crypt() as the library sees it: libcrypt's (through crypt_r) unless a test gives
// another answer.
static const char *gCryptAnswer = nullptr;
static int gCryptCalls = 0;

extern "C" char *crypt(const char *phrase, const char *setting)
{
	gCryptCalls++;
	if (gCryptAnswer != nullptr)
		return const_cast<char *>(gCryptAnswer);
	static crypt_data data;
	return crypt_r(phrase, setting, &data);
}

namespace {

std::string Hex(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// The scrambled bytes of text (its length), with the zero fill checked.
std::string Scramble(const std::string &text, size_t extra = 1)
{
	std::vector<char> out(text.size() + extra, '\x55');
	EXPECT_EQ(ZEPAStrCrypt(text.c_str(), out.data(), static_cast<int>(out.size())), 0);
	for (size_t i = text.size(); i < out.size(); i++)
		EXPECT_EQ(out[i], '\0') << "fill byte " << i;
	return std::string(out.data(), text.size());
}

TEST(StrCrypt, KnownTexts)
{
	// The tables come from the DES crypt() of the fixed pass phrase: the machine's key.
	ASSERT_STREQ(crypt("TORVA_7.4", "Wv"), "Wvil2.npojVPY");
	struct {
		std::string text, hex;
	} rows[] = {
		{"password", "9e66941f576d8653"},
		{"pl@in", "9e81954070"},
		{"Zepa-7 backup!", "6bea7262e2361f01003a8c56cd56"},
		{"a", "80"},
		{"", ""},
	};
	for (const auto &r : rows)
		EXPECT_EQ(Hex(Scramble(r.text)), r.hex) << r.text;

	// Every byte value but NUL, in a row: a view of the whole rotor and reflector.
	std::string all;
	for (int c = 1; c < 256; c++)
		all += static_cast<char>(c);
	EXPECT_EQ(Hex(Scramble(all)),
	          "9a397c35914f0d7d2804cd91afb88091249f14cb9828dbd6cea6da824c1f0dc09e4b2bfbab491ff1"
	          "e403c584a64e4c0350fd322fd4254c62fecb5c0b9c1e4c423f45e2636188246a945bbff723ace982"
	          "da0b37996309980037b5984e8ebc95d45653b9a7545f25e2377c7faa1090e0d0b05961d561f1b9de"
	          "b544e6971f315dc11ab9fcb511cf8dfda8844d112f380011a41f944b18a85b564e265a02cc9f8d40"
	          "1ecbab7b2bc99f716483450426cecc83d07db2af54a5cce27e4bdc8b1c9eccc2bfc562e3e108a4ea"
	          "14db3f77a32c69025a8bb719e3891880b73518ce0e3c1554d6d33927d4dfa562b7fcff2a9010605030"
	          "d9e155e171395e35c466179fb1dd");
}

TEST(StrCrypt, ScramblingTwiceGivesTheTextBack)
{
	// Past 256 bytes the turn counter moves too.
	std::string text;
	for (int i = 0; i < 700; i++)
		text += static_cast<char>('!' + (i * 7) % 90);
	std::string once = Scramble(text);
	ASSERT_EQ(once.size(), text.size());
	for (size_t i = 0; i < text.size(); i++)
		EXPECT_NE(once[i], text[i]) << "byte " << i << " stayed itself";

	// The text back: the scrambled bytes go in as a string, so only texts whose
	// scrambled form holds no zero byte can.
	for (const std::string t : {"password", "pl@in", "a"}) {
		std::string s = Scramble(t);
		ASSERT_EQ(s.find('\0'), std::string::npos) << t;
		EXPECT_EQ(Scramble(s), t);
	}
	// The same call on the same text gives the same bytes.
	EXPECT_EQ(Scramble(text), once);
	// Each byte scrambles on its own: where the scrambled byte is zero (it could not be
	// passed back as a string) the text byte is moved on, and the whole goes back.
	for (size_t i = 0; i < text.size(); i++)
		while (Scramble(text)[i] == '\0')
			text[i]++;
	EXPECT_EQ(Scramble(Scramble(text)), text);
}

TEST(StrCrypt, PositionAndTurnChangeTheOutput)
{
	std::string text(300, 'x');
	std::string s = Scramble(text);
	// Byte 256 runs with pos 0 and turn 1: not as byte 0 (pos 0, turn 0).
	EXPECT_EQ(static_cast<unsigned char>(s[0]), 140);
	EXPECT_EQ(static_cast<unsigned char>(s[255]), 71);
	EXPECT_EQ(static_cast<unsigned char>(s[256]), 153);
	EXPECT_EQ(static_cast<unsigned char>(s[299]), 0); // a scrambled zero byte
	EXPECT_NE(s[0], s[1]);
}

TEST(StrCrypt, BufferSizesAndBadArguments)
{
	testkit::Syslog syslog;
	char out[8];
	struct {
		const char *src;
		bool dst;
		int iLen;
		int result;
		const char *tail; // message after the line number, or nullptr
	} rows[] = {
		{"", true, 1, 0, nullptr},
		{"", true, 0, -1, "): iLen is not enough!!"},
		{"abc", true, 3, -1, "): iLen is not enough!!"},
		{"abc", true, 4, 0, nullptr},
		{"abc", true, -1, -1, "): iLen is not enough!!"},
		{nullptr, true, 4, -1, "): wrong parameters"},
		{"abc", false, 4, -1, "): wrong parameters"},
	};
	for (const auto &r : rows) {
		memset(out, 0x55, sizeof out);
		syslog.Clear();
		EXPECT_EQ(ZEPAStrCrypt(r.src, r.dst ? out : nullptr, r.iLen), r.result) << r.iLen;
		auto lines = syslog.Lines();
		if (r.tail == nullptr) {
			EXPECT_TRUE(lines.empty());
			for (int i = r.src ? (int)strlen(r.src) : 0; i < r.iLen; i++)
				EXPECT_EQ(out[i], '\0');
			continue;
		}
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0].priority & 7, LOG_ERR);
		EXPECT_TRUE(testkit::IsSourceMessage(lines[0].message, "crypt_str_crypt ZEPAStrCrypt(", r.tail))
			<< lines[0].message;
		EXPECT_EQ(out[0], '\x55') << "dst changed on failure";
	}
}

TEST(StrCrypt, RefusesWhatIsNotTheDesResult)
{
	testkit::Syslog syslog;
	// A failing crypt() ("*0"), one that would take another method, one cut short and
	// one of another salt: none may seed the tables.
	for (const char *answer : {"*0", "$1$Wv$4lbzaGJpy3cs8rbyHWy/o.", "Wvil2.npojVP", "Xxil2.npojVPY",
	                           "Wvil2.npoj VP"}) {
		gCryptAnswer = answer;
		char out[8];
		memset(out, 0x55, sizeof out);
		syslog.Clear();
		EXPECT_EQ(ZEPAStrCrypt("abc", out, sizeof out), -1) << answer;
		EXPECT_EQ(std::string(out, sizeof out), std::string(8, '\x55')) << answer;
		auto lines = syslog.Lines();
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_TRUE(testkit::IsSourceMessage(lines[0].message, "crypt_str_crypt ZEPAStrCrypt(",
		                                     "): crypt() failed!!"))
			<< lines[0].message;
	}
	// The real result again: every call sets the tables up afresh.
	gCryptAnswer = nullptr;
	int before = gCryptCalls;
	EXPECT_EQ(Hex(Scramble("password")), "9e66941f576d8653");
	EXPECT_EQ(Hex(Scramble("password")), "9e66941f576d8653");
	EXPECT_EQ(gCryptCalls - before, 2);
}

} // namespace

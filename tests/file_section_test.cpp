/*
 * Tests a library that reads one "[name]" section of a text file into a string hash, appends a new
 * section at the end of the file, and rewrites a section in place. Each test writes the file
 * through testkit, calls MOLBFileGetSection, ErrMOLBFileAddSection, ErrMOLBFileSetSection or
 * MOLBFileModifySection, then checks the result, the file text, its mode and owner, the directory
 * listing, and the code from MOLBErrorGet. Calls are preceded by MOLBErrorSet(0), so any code seen
 * afterwards comes from that call. MOLBFaultSimSet makes the call at a named site fail, and
 * MOLBFaultSimReset clears that again.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_hash.h"
#include "testkit.h"

namespace {

// Format for the writers: a tab, the key, '=', the value in double quotes, then a line end. With a
// null format the tests expect "key=value\n" instead, with no tab and no quotes.
const char kFormat[] = "\t%s=\"%s\"\n";

// Owns one hash for a test. The library takes &p and may put a new pointer there when the hash
// grows, so the destructor frees whatever p holds last. Copying is deleted so that no two objects
// free the same hash.
struct Hash {
	MOLBSZHASH *p = MOLBSzHashAlloc(0);
	Hash() = default;
	Hash(std::initializer_list<std::pair<const char *, const char *>> pairs)
	{
		for (const auto &kv : pairs)
			MOLBSzHashSetValue(&p, kv.first, kv.second);
	}
	~Hash() { MOLBSzHashFree(p); }
	Hash(const Hash &) = delete;
	Hash &operator=(const Hash &) = delete;
};

// Copies the hash into a std::map so comparisons do not depend on the hash's own order. It
// enumerates the keys into a list, looks up each value, and frees the list before returning.
std::map<std::string, std::string> Pairs(MOLBSZHASH *p)
{
	std::map<std::string, std::string> m;
	MOLBSZLIST *keys = PslMOLBSzListAlloc(0);
	MOLBSzHashEnumKey(p, &keys);
	for (int32_t i = 0; i < keys->cItems; i++) {
		const char *k = SzMOLBSzListGet(keys, i);
		m[k] = SzMOLBSzHashGetValue(p, k);
	}
	MOLBSzListFree(keys);
	return m;
}

// An unreadable or missing file yields "<missing>", which differs from every expected text, so
// such a test fails on the comparison and does not stop.
std::string Read(const std::string &path)
{
	return testkit::ReadFile(path).value_or("<missing>");
}

using Map = std::map<std::string, std::string>;

// IsSectionLine accepts '[' as the first byte and a ']' followed only by ASCII white space up to
// the given length. MatchSection also needs the text between the brackets to equal the name
// exactly, with case counted. So "[glo]bal]" is a header but not "global", and "[global] ;
// comment" is no header.
TEST(SectionFile, HeaderLines)
{
	struct Row {
		std::string line;
		int32_t header;
		int32_t global; // names the section global
	} rows[] = {
		{"[global]\n", 1, 1},
		{"[global]", 1, 1},
		{"[global] \t\r\v\f\n", 1, 1},
		{"[global] ; comment\n", 0, 0},
		{"[globalx]\n", 1, 0},
		{"[Global]\n", 1, 0},
		{"[glo]bal]\n", 1, 0},
		{"[global\n", 0, 0},
		{"[\n", 0, 0},
		{"[", 0, 0},
		{"[]\n", 1, 0},
		{" [global]\n", 0, 0},
		{"global]\n", 0, 0},
		{"[global]\xa0\n", 0, 0}, // a byte above 0x7F is no white space
		{std::string("[global]\0\n", 10), 0, 0},
		{std::string("[global]\n\0", 10), 0, 0},
	};
	for (const Row &r : rows) {
		int32_t n = static_cast<int32_t>(r.line.size());
		EXPECT_EQ(MOLBFileIsSectionLine(r.line.data(), n), r.header) << r.line;
		EXPECT_EQ(MOLBFileMatchSection(r.line.data(), n, "global"), r.global) << r.line;
	}
	// An empty name matches "[]".
	EXPECT_EQ(MOLBFileMatchSection("[]\n", 3, ""), 1);
	// The length bounds the test, not the NUL.
	EXPECT_EQ(MOLBFileIsSectionLine("[a]  ", 3), 1);
	// A length of 7 cuts off the ']', so the bytes seen are "[global" and no header.
	EXPECT_EQ(MOLBFileMatchSection("[global]", 7, "global"), 0);
	// A null line is only "no header" to IsSectionLine, while MatchSection treats a null line or
	// name as an error: -1 with code 0x0D00.
	EXPECT_EQ(MOLBFileIsSectionLine(nullptr, 5), 0);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileMatchSection(nullptr, 5, "a"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileMatchSection("[a]", 3, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
}

// The global section sets workgroup twice, and the later value wins. A '#' line holding '=' is
// read as a pair, but a ';' line or a blank line is not. The lone "[" ends share1, so "stray"
// belongs to no section, and share2's last line has no line end.
const char kSmbConf[] =
	"[global]\n"
	"\tworkgroup = \"WORKGROUP\"\n"
	"\tserver string=\"NAS server\"\n"
	"# comment = yes\n"
	"; note\n"
	"\n"
	"\tworkgroup=\"OFFICE\"\n"
	"[share1]\n"
	"\tpath=\"/volume1/share1\"\n"
	"\tcomment=\"a = b\"\n"
	"[\n"
	"\tstray=\"1\"\n"
	"[share2]\n"
	"\tpath=\"/volume1/share2\"";

TEST(SectionFile, ReadsOneSectionIntoTheHash)
{
	testkit::WriteFile("/etc/smb.conf", kSmbConf);
	Hash h;
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileGetSection("/etc/smb.conf", "global", &h.p), 3);
	// The blank and the ';' line have no pair: their code stays, the read succeeds.
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_EQ(Pairs(h.p), (Map{{"workgroup", "OFFICE"},
	                           {"server string", "NAS server"},
	                           {"# comment", "yes"}}));

	// A line "[" alone ends share1; the file's last line has no line end.
	Hash s1, s2;
	EXPECT_EQ(MOLBFileGetSection("/etc/smb.conf", "share1", &s1.p), 2);
	EXPECT_EQ(Pairs(s1.p), (Map{{"path", "/volume1/share1"}, {"comment", "a = b"}}));
	EXPECT_EQ(MOLBFileGetSection("/etc/smb.conf", "share2", &s2.p), 1);
	EXPECT_EQ(Pairs(s2.p), (Map{{"path", "/volume1/share2"}}));

	// Pairs already in the hash stay; an absent section adds nothing and sets no code.
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileGetSection("/etc/smb.conf", "printers", &s1.p), 2);
	EXPECT_EQ(MOLBErrorGet(), 0);
	EXPECT_EQ(MOLBFileGetSection("/etc/smb.conf", "share2", &s1.p), 2);
	EXPECT_STREQ(SzMOLBSzHashGetValue(s1.p, "path"), "/volume1/share2");
}

TEST(SectionFile, ReadEndsAtAnyLineBeginningWithABracket)
{
	// "[b] ; not a header" fails IsSectionLine, yet the read of "a" stops there because the line
	// starts with '['. So only k=1 is read, and k=2 and j=3 are not.
	testkit::WriteFile("/volume1/f.conf", "[a]\nk=1\n[b] ; not a header\nk=2\nj=3\n");
	Hash h;
	EXPECT_EQ(MOLBFileGetSection("/volume1/f.conf", "a", &h.p), 1);
	EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, "k"), "1");
}

TEST(SectionFile, ReadOfAManyPairSectionGrowsTheHash)
{
	std::string text = "[big]\n";
	std::string longValue(100000, 'v');
	for (int i = 0; i < 200; i++)
		text += "key" + std::to_string(i) + "=\"" + (i == 7 ? longValue : std::to_string(i)) + "\"\n";
	testkit::WriteFile("/etc/big.conf", text);
	Hash h;
	MOLBSZHASH *before = h.p;
	EXPECT_EQ(MOLBFileGetSection("/etc/big.conf", "big", &h.p), 200);
	EXPECT_NE(h.p, before);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "key7"), longValue);
	EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, "key199"), "199");
}

TEST(SectionFile, ReadFailures)
{
	testkit::WriteFile("/volume1/f.conf", "[a]\nk=1\n");
	Hash h;
	MOLBSZHASH *none = nullptr;
	struct Row {
		const char *what;
		int32_t result;
		int32_t code;
	};
	// Clears the code, makes the call and packs its result with the code. The label stays empty,
	// and rows[i] supplies it.
	auto call = [](const char *path, const char *name, MOLBSZHASH **pp) {
		MOLBErrorSet(0);
		return Row{"", MOLBFileGetSection(path, name, pp), MOLBErrorGet()};
	};
	Row rows[] = {
		{"no path", 0, 0},       {"no name", 0, 0},   {"no hash address", 0, 0},
		{"no hash", 0, 0},       {"missing file", 0, 0}, {"directory", 0, 0},
	};
	Row got[] = {
		call(nullptr, "a", &h.p),         call("/volume1/f.conf", nullptr, &h.p),
		call("/volume1/f.conf", "a", nullptr), call("/volume1/f.conf", "a", &none),
		call("/volume1/none.conf", "a", &h.p), call("/volume1", "a", &h.p),
	};
	const int32_t codes[] = {0x0D00, 0x0D00, 0x0D00, 0x0D00, 0x0900, 0x0A00};
	for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		EXPECT_EQ(got[i].result, -1) << rows[i].what;
		EXPECT_EQ(got[i].code, codes[i]) << rows[i].what;
	}
	EXPECT_EQ(h.p->cKeys, 0);
}

// Before the header is written, a line end is added to a file whose last byte is not one, and also
// to an empty file. In the expected text "comment" comes before "path", not in the order the pairs
// were given. The file keeps its 0640 mode.
TEST(SectionFile, AppendAddsALineEndFirst)
{
	Hash h{{"path", "/volume1/backup"}, {"comment", "nightly"}};
	struct Row {
		const char *before, *after;
	} rows[] = {
		{"[a]\nk=1", "[a]\nk=1\n[set1]\n\tcomment=\"nightly\"\n\tpath=\"/volume1/backup\"\n"},
		{"[a]\nk=1\n", "[a]\nk=1\n[set1]\n\tcomment=\"nightly\"\n\tpath=\"/volume1/backup\"\n"},
		{"", "\n[set1]\n\tcomment=\"nightly\"\n\tpath=\"/volume1/backup\"\n"},
	};
	for (const Row &r : rows) {
		testkit::WriteFile("/volume1/zepanetbkp.conf", r.before, 0640);
		EXPECT_EQ(ErrMOLBFileAddSection("/volume1/zepanetbkp.conf", "set1", h.p, kFormat), 1);
		EXPECT_EQ(Read("/volume1/zepanetbkp.conf"), r.after);
	}
	struct stat st;
	ASSERT_EQ(stat("/volume1/zepanetbkp.conf", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);

	// The default format, and a hash without pairs.
	testkit::WriteFile("/volume1/f.conf", "");
	Hash empty;
	EXPECT_EQ(ErrMOLBFileAddSection("/volume1/f.conf", "x", h.p, nullptr), 1);
	EXPECT_EQ(ErrMOLBFileAddSection("/volume1/f.conf", "y", empty.p, nullptr), 1);
	// A hash without pairs writes the header line alone.
	EXPECT_EQ(Read("/volume1/f.conf"), "\n[x]\ncomment=nightly\npath=/volume1/backup\n[y]\n");
}

// "[set1]  " with trailing blanks counts as section set1, so the add returns 0, sets no code and
// writes nothing.
TEST(SectionFile, AppendOfAnExistingSectionWritesNothing)
{
	const std::string text = "[a]\nk=1\n[set1]  \nold=1\n[b]";
	testkit::WriteFile("/volume1/f.conf", text);
	Hash h{{"k", "v"}};
	MOLBErrorSet(0);
	EXPECT_EQ(ErrMOLBFileAddSection("/volume1/f.conf", "set1", h.p, kFormat), 0);
	EXPECT_EQ(MOLBErrorGet(), 0);
	EXPECT_EQ(Read("/volume1/f.conf"), text);
	// A name that only prefixes an existing one is new.
	EXPECT_EQ(ErrMOLBFileAddSection("/volume1/f.conf", "set", h.p, kFormat), 1);
	// The file ends in "[b]" with no line end, so "\n" comes before "[set]".
	EXPECT_EQ(Read("/volume1/f.conf"), text + "\n[set]\n\tk=\"v\"\n");
}

// Each row is refused with -1, and the file text is unchanged. A key line written with "%s=%s\n"
// starts at the key, so a key "[k" would put '[' first and end the section on the next read;
// kFormat's tab avoids that. A directory gives 0x0900 here, where the reader gave 0x0A00.
TEST(SectionFile, AppendRefusesBadInputBeforeTouchingTheFile)
{
	const std::string text = "[a]\nk=1";
	struct Row {
		const char *what, *path, *name, *key, *value, *format;
		int32_t code;
	} rows[] = {
		{"no path", nullptr, "s", "k", "v", kFormat, 0x0D00},
		{"no name", "/volume1/f.conf", nullptr, "k", "v", kFormat, 0x0D00},
		{"newline in the name", "/volume1/f.conf", "s\n[evil]", "k", "v", kFormat, 0x0D00},
		{"newline in a value", "/volume1/f.conf", "s", "k", "v\n[evil]", kFormat, 0x0D00},
		{"newline in a key", "/volume1/f.conf", "s", "k\nx", "v", kFormat, 0x0D00},
		{"carriage return in a value", "/volume1/f.conf", "s", "k", "v\r", kFormat, 0x0D00},
		// Keys the reader would give back as another key.
		{"empty key", "/volume1/f.conf", "s", "", "v", kFormat, 0x0D00},
		{"'=' in a key", "/volume1/f.conf", "s", "a=b", "v", kFormat, 0x0D00},
		{"blank around a key", "/volume1/f.conf", "s", "k ", "v", kFormat, 0x0D00},
		{"quotes around a key", "/volume1/f.conf", "s", "\"k\"", "v", kFormat, 0x0D00},
		{"key line opening with '['", "/volume1/f.conf", "s", "[k", "v", "%s=%s\n", 0x0D00},
		{"format without '='", "/volume1/f.conf", "s", "k", "v", "%s %s\n", 0x0D00},
		{"format reading a number", "/volume1/f.conf", "s", "k", "v", "%s=%d\n", 0x0D00},
		{"missing file", "/volume1/none.conf", "s", "k", "v", kFormat, 0x0900},
		{"directory", "/volume1", "s", "k", "v", kFormat, 0x0900},
	};
	for (const Row &r : rows) {
		testkit::WriteFile("/volume1/f.conf", text);
		Hash h{{r.key, r.value}};
		MOLBErrorSet(0);
		EXPECT_EQ(ErrMOLBFileAddSection(r.path, r.name, h.p, r.format), -1) << r.what;
		EXPECT_EQ(MOLBErrorGet(), r.code) << r.what;
		EXPECT_EQ(Read("/volume1/f.conf"), text) << r.what;
	}
	MOLBErrorSet(0);
	EXPECT_EQ(ErrMOLBFileAddSection("/volume1/f.conf", "s", nullptr, kFormat), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	// A refused add of a missing file does not create it, and leaves no other entry in the
	// directory.
	EXPECT_FALSE(testkit::Exists("/volume1/none.conf"));
	EXPECT_EQ(testkit::ListDir("/volume1"), std::vector<std::string>{"f.conf"});
}

TEST(SectionFile, FailedAppendLeavesNoHalfSection)
{
	const std::string text = "[a]\nk=1";
	Hash h{{"path", "/volume1/x"}};
	struct Row {
		const char *what;
		int site;
	} rows[] = {{"fsync", MOLB_FAULT_FSYNC}, {"fclose", MOLB_FAULT_FCLOSE}};
	for (const Row &r : rows) {
		testkit::WriteFile("/volume1/f.conf", text);
		// Makes the call at that site fail with EIO, so the add fails after it started writing,
		// and the test checks that no partial section is left.
		MOLBFaultSimSet(r.site, 1, EIO, 1);
		MOLBErrorSet(0);
		EXPECT_EQ(ErrMOLBFileAddSection("/volume1/f.conf", "s", h.p, kFormat), -1) << r.what;
		EXPECT_EQ(MOLBErrorGet(), 0x0B00) << r.what;
		EXPECT_EQ(Read("/volume1/f.conf"), text) << r.what;
		MOLBFaultSimReset();
	}
}

TEST(SectionFile, AppendOnAFullDiskLeavesTheFileAsItWas)
{
	const std::string text = "[a]\nk=1\n";
	testkit::WriteFile("/mnt/small/f.conf", text);
	// Fill the volume, then free one page: the append fails half way.
	int fd = open("/mnt/small/fill", O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	std::string block(4096, 'x');
	while (write(fd, block.data(), block.size()) > 0) {
	}
	ASSERT_EQ(errno, ENOSPC);
	struct stat st;
	fstat(fd, &st);
	ASSERT_EQ(ftruncate(fd, st.st_size - 4096), 0);
	close(fd);

	Hash h{{"comment", std::string(20000, 'c').c_str()}};
	MOLBErrorSet(0);
	EXPECT_EQ(ErrMOLBFileAddSection("/mnt/small/f.conf", "set1", h.p, kFormat), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0B00);
	EXPECT_EQ(Read("/mnt/small/f.conf"), text);
}

// Comments inside set1, the blank line, and a "[set2]" line with trailing text check what a
// rewrite keeps.
const char kBackupConf[] =
	"# backup sets\n"
	"[set1]\n"
	"\tpath=\"/volume1/a\"\n"
	"# keep this\n"
	"\tcomment=\"old\"\n"
	"\n"
	"; and this\n"
	"[set2] ; the next set\n"
	"\tpath=\"/volume1/b\"\n"
	"[set3]\n"
	"\tpath=\"/volume1/c\"\n";

TEST(SectionFile, ReplaceKeepsCommentsAndTheFollowingSections)
{
	// Readable as "other": root in the sandbox has no right to override file modes.
	testkit::WriteFile("/volume1/zepanetbkp.conf", kBackupConf, 0604);
	ASSERT_EQ(chown("/volume1/zepanetbkp.conf", 12, 34), 0);
	Hash h{{"path", "/volume1/new"}, {"comment", "new"}};
	// The rewrite renames set1, writes the new pairs after the header and keeps set1's '#' and ';'
	// lines after them. It drops set1's old pairs and the blank line. The file keeps mode 0604 and
	// owner 12:34, and no temporary is left in /volume1.
	EXPECT_EQ(ErrMOLBFileSetSection("/volume1/zepanetbkp.conf", "set1", "renamed", h.p, kFormat), 1);
	// "[set2] ; the next set" is no header, yet it ends set1 as it does for the reader.
	const std::string upToSet3 =
		"# backup sets\n"
		"[renamed]\n"
		"\tcomment=\"new\"\n"
		"\tpath=\"/volume1/new\"\n"
		"# keep this\n"
		"; and this\n"
		"[set2] ; the next set\n"
		"\tpath=\"/volume1/b\"\n"
		"[set3]\n";
	EXPECT_EQ(Read("/volume1/zepanetbkp.conf"), upToSet3 + "\tpath=\"/volume1/c\"\n");
	struct stat st;
	ASSERT_EQ(stat("/volume1/zepanetbkp.conf", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0604u);
	EXPECT_EQ(st.st_uid, 12u);
	EXPECT_EQ(st.st_gid, 34u);
	EXPECT_EQ(testkit::ListDir("/volume1"), std::vector<std::string>{"zepanetbkp.conf"});

	// What the replace wrote reads back; a NULL new name keeps the name.
	Hash back;
	EXPECT_EQ(MOLBFileGetSection("/volume1/zepanetbkp.conf", "renamed", &back.p), 2);
	EXPECT_EQ(Pairs(back.p), (Map{{"path", "/volume1/new"}, {"comment", "new"}}));
	Hash one{{"path", "/p"}};
	// set3 is the last section, so its pairs run to the end of the file. With a null format the
	// new pair is written as "path=/p".
	EXPECT_EQ(ErrMOLBFileSetSection("/volume1/zepanetbkp.conf", "set3", nullptr, one.p, nullptr), 1);
	EXPECT_EQ(Read("/volume1/zepanetbkp.conf"), upToSet3 + "path=/p\n");
}

TEST(SectionFile, ReplaceEveryHeaderOfTheSection)
{
	// Every "[a]" header is rewritten with the same pairs. The final "[a]" has no line end, so
	// "\n" is added before its pair.
	testkit::WriteFile("/volume1/f.conf", "[a]\nk=1\n[b]\nj=2\n[a]\nk=3\n#c\n[a]");
	Hash h{{"k", "9"}};
	EXPECT_EQ(ErrMOLBFileSetSection("/volume1/f.conf", "a", nullptr, h.p, nullptr), 1);
	EXPECT_EQ(Read("/volume1/f.conf"), "[a]\nk=9\n[b]\nj=2\n[a]\nk=9\n#c\n[a]\nk=9\n");
}

TEST(SectionFile, ReplaceOfAnAbsentSectionChangesNothing)
{
	testkit::WriteFile("/volume1/f.conf", kBackupConf);
	Hash h{{"k", "v"}};
	MOLBErrorSet(0);
	// An absent section gives 0 with code 0x2000, and the file and directory are unchanged.
	EXPECT_EQ(ErrMOLBFileSetSection("/volume1/f.conf", "set", "x", h.p, kFormat), 0);
	EXPECT_EQ(MOLBErrorGet(), 0x2000);
	EXPECT_EQ(Read("/volume1/f.conf"), kBackupConf);
	EXPECT_EQ(testkit::ListDir("/volume1"), std::vector<std::string>{"f.conf"});
}

// A rename onto a name another section holds is refused as an add of it is: 0, no code,
// the file as it was (else the next replace of that name writes both and the other's
// keys are gone). The old name kept, or one that only prefixes another, is no clash.
TEST(SectionFile, RenameOntoAnotherSectionIsRefused)
{
	// In the t -> tt row the rename keeps t's place but replaces its pairs j and keep with k=9.
	const std::string text = "[s]\nk=1\n[t]\nj=2\nkeep=3\n[u]\n";
	const struct {
		const char *from, *to;
		int32_t result;
		std::string after;
	} rows[] = {
		{"s", "t", 0, text},
		{"u", "s", 0, text},
		{"s", "s", 1, "[s]\nk=9\n[t]\nj=2\nkeep=3\n[u]\n"},
		{"s", "v", 1, "[v]\nk=9\n[t]\nj=2\nkeep=3\n[u]\n"},
		{"t", "tt", 1, "[s]\nk=1\n[tt]\nk=9\n[u]\n"},
		{"x", "t", 0, text}, // no such section: 0x2000 says so
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
		testkit::WriteFile("/volume1/f.conf", text);
		Hash h{{"k", "9"}};
		MOLBErrorSet(0);
		EXPECT_EQ(ErrMOLBFileSetSection("/volume1/f.conf", r.from, r.to, h.p, nullptr), r.result);
		// Only the absent section "x" sets a code. A refused rename returns 0 with code 0.
		EXPECT_EQ(MOLBErrorGet(), std::string(r.from) == "x" ? 0x2000 : 0);
		EXPECT_EQ(Read("/volume1/f.conf"), r.after);
		EXPECT_EQ(testkit::ListDir("/volume1"), std::vector<std::string>{"f.conf"});
	}
	// The section that stood in the way keeps every key.
	testkit::WriteFile("/volume1/f.conf", text);
	Hash h{{"k", "9"}};
	ASSERT_EQ(ErrMOLBFileSetSection("/volume1/f.conf", "s", "t", h.p, nullptr), 0);
	Hash t;
	EXPECT_EQ(MOLBFileGetSection("/volume1/f.conf", "t", &t.p), 2);
	EXPECT_EQ(Pairs(t.p), (Map{{"j", "2"}, {"keep", "3"}}));
}

// A section read and written back as it is: a key that still holds enclosing quotes
// after the reader's trim would lose them on the next read, so the rewrite is refused
// and the file stays; keys that read back, a comment's among them, are written.
TEST(SectionFile, ReplaceRefusesAKeyThatWouldNotReadBack)
{
	// The reader strips one pair of quotes, so """q""" reads back as the key ""q"". Written again,
	// that key would lose its quotes on the next read, so the rewrite is refused with 0x0D00.
	const std::string bad = "[s]\n\"\"\"q\"\"\"=1\n\t\"path\"=\"/volume1/x\"\n[t]\nk=2\n";
	testkit::WriteFile("/volume1/f.conf", bad);
	Hash h;
	ASSERT_EQ(MOLBFileGetSection("/volume1/f.conf", "s", &h.p), 2);
	EXPECT_EQ(Pairs(h.p), (Map{{"\"\"q\"\"", "1"}, {"path", "/volume1/x"}}));
	MOLBErrorSet(0);
	EXPECT_EQ(ErrMOLBFileSetSection("/volume1/f.conf", "s", nullptr, h.p, kFormat), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_EQ(Read("/volume1/f.conf"), bad);
	EXPECT_EQ(testkit::ListDir("/volume1"), std::vector<std::string>{"f.conf"});

	// The reader trims blanks and then one pair of quotes, so " \"[k\" = \" v \"" gives the key
	// "[k" and the value " v " with its inner blanks kept. With kFormat's leading tab the "[k"
	// line is not taken for a header, so the rewrite reads back equal.
	testkit::WriteFile("/volume1/f.conf", "[s]\n#c=0\n \"[k\" = \" v \"\n[t]\nk=2\n");
	Hash good;
	ASSERT_EQ(MOLBFileGetSection("/volume1/f.conf", "s", &good.p), 2);
	EXPECT_EQ(ErrMOLBFileSetSection("/volume1/f.conf", "s", nullptr, good.p, kFormat), 1);
	Hash back;
	ASSERT_EQ(MOLBFileGetSection("/volume1/f.conf", "s", &back.p), 2);
	EXPECT_EQ(Pairs(back.p), Pairs(good.p));
	EXPECT_EQ(Pairs(back.p), (Map{{"#c", "0"}, {"[k", " v "}}));
}

// Bad arguments and a missing file or directory are refused before anything is written. Faults at
// fsync, fchown or fclose give 0x0B00, and a fault at read gives 0x0A00. In every row the file and
// the listing stay as they were.
TEST(SectionFile, ReplaceFailuresLeaveTheFileAndNoTemporary)
{
	struct Row {
		const char *what, *path, *oldName, *newName, *value, *format;
		int fault;
		int32_t code;
	} rows[] = {
		{"no path", nullptr, "set1", "x", "v", kFormat, 0, 0x0D00},
		{"no old name", "/volume1/f.conf", nullptr, "x", "v", kFormat, 0, 0x0D00},
		{"newline in the new name", "/volume1/f.conf", "set1", "x\ny", "v", kFormat, 0, 0x0D00},
		{"newline in a value", "/volume1/f.conf", "set1", "x", "a\nb", kFormat, 0, 0x0D00},
		{"bad format", "/volume1/f.conf", "set1", "x", "v", "%s=%s", 0, 0x0D00},
		{"missing file", "/volume1/none.conf", "set1", "x", "v", kFormat, 0, 0x0900},
		{"directory", "/volume1", "set1", "x", "v", kFormat, 0, 0x0900},
		{"fsync", "/volume1/f.conf", "set1", "x", "v", kFormat, MOLB_FAULT_FSYNC, 0x0B00},
		{"fchown", "/volume1/f.conf", "set1", "x", "v", kFormat, MOLB_FAULT_FCHOWN, 0x0B00},
		{"fclose", "/volume1/f.conf", "set1", "x", "v", kFormat, MOLB_FAULT_FCLOSE, 0x0B00},
		{"read", "/volume1/f.conf", "set1", "x", "v", kFormat, MOLB_FAULT_READ, 0x0A00},
	};
	for (const Row &r : rows) {
		testkit::WriteFile("/volume1/f.conf", kBackupConf);
		Hash h{{"k", r.value}};
		if (r.fault)
			MOLBFaultSimSet(r.fault, 1, EIO, 1);
		MOLBErrorSet(0);
		EXPECT_EQ(ErrMOLBFileSetSection(r.path, r.oldName, r.newName, h.p, r.format), -1) << r.what;
		// Reset before the checks, so that the later reads of the file are not hit by the fault.
		MOLBFaultSimReset();
		EXPECT_EQ(MOLBErrorGet(), r.code) << r.what;
		EXPECT_EQ(Read("/volume1/f.conf"), kBackupConf) << r.what;
		EXPECT_EQ(testkit::ListDir("/volume1"), std::vector<std::string>{"f.conf"}) << r.what;
	}
	testkit::WriteFile("/volume1/f.conf", kBackupConf);
	MOLBErrorSet(0);
	EXPECT_EQ(ErrMOLBFileSetSection("/volume1/f.conf", "set1", "x", nullptr, kFormat), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	Hash h{{"k", "v"}};
	MOLBErrorSet(0);
	// With otherwise valid arguments, a last argument of 2 is refused with 0x0D00 and the file is
	// left as it was.
	EXPECT_EQ(MOLBFileModifySection("/volume1/f.conf", "set1", "x", h.p, kFormat, 2), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_EQ(Read("/volume1/f.conf"), kBackupConf);
	// The rewrite itself may drop the pairs: the header alone is written.
	EXPECT_EQ(MOLBFileModifySection("/volume1/f.conf", "set3", nullptr, nullptr, nullptr,
	                                MOLB_SECTION_REPLACE), 1);
	// set3 is the last section and holds only its path line, so cutting that line off kBackupConf
	// gives the expected text.
	std::string headerOnly = kBackupConf;
	headerOnly.resize(headerOnly.size() - strlen("\tpath=\"/volume1/c\"\n"));
	EXPECT_EQ(Read("/volume1/f.conf"), headerOnly);
}

} // namespace

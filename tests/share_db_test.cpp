/*
 * Exercises the share database and its dump to smb.conf against a fresh database file in each
 * test, which the Db fixture creates and clears of its deprecated mark before any record goes in.
 * Share builds records from the caller's strings, Walk reads share names back through the cursor,
 * and Lines builds the string lists that hold raw sections such as [global]. The tests cover
 * case-insensitive keys, renames that keep the old record until the new one is stored, filtered
 * enumeration and damaged records, and the keys of list records. Dump tests then check the written
 * text, what testparm reads from it, the file's owner, mode and time, and what a failed or
 * redirected dump leaves behind.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "samba_probe.h"
#include "testkit.h"
#include "zepa_list_db.h"
#include "zepa_share_db.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

using testkit::samba::DumpKeys;
using testkit::samba::Parsed;
using testkit::samba::SambaList;
using testkit::samba::Testparm;

// A share database opened as the build would find it: created, marked live.
struct Db {
	// Owns the heap struct from calloc; the destructor hands it, with whatever pDb then holds, to
	// ZEPAShareDBClose.
	ZEPASHAREDB *p;
	Db()
	{
		testkit::MakeDirs("/usr/zepa/etc");
		// Removing the file first means a cursor walk sees only records this test stored.
		unlink(ZEPA_SHARE_DB_PATH);
		// calloc zeroes every field, so members not set here start as null or zero.
		p = static_cast<ZEPASHAREDB *>(calloc(1, sizeof(ZEPASHAREDB)));
		p->pDb = ZEPABDbOpen(ZEPA_SHARE_DB_PATH, O_RDWR | O_CREAT, 0);
		EXPECT_NE(p->pDb, nullptr);
		// EXPECT rather than ASSERT, so a failed open is reported and the later calls in the test
		// show what followed from it.
		EXPECT_EQ(ZEPABDbDeprecatedSet(p->pDb, 0), 0);
	}
	~Db() { ZEPAShareDBClose(p); }
};

// Points the record's fields at the caller's strings without copying them, so those strings must
// outlive every call that is given the record; defaults are type 4 and browseable 1.
struct Share {
	ZEPASHARE t {};
	explicit Share(const char *name, const char *path = "/volume1/x", int32_t type = 4)
	{
		t.szName = const_cast<char *>(name);
		t.szPath = const_cast<char *>(path);
		t.fType = type;
		t.browseable = 1;
	}
	// Sets the lists in the order invalid, write, read and returns *this, so it chains as in
	// Share("Docs").Lists("", "alice", "").get().
	Share &Lists(const char *invalid, const char *write, const char *read)
	{
		t.szInvalidUsers = const_cast<char *>(invalid);
		t.szWriteList = const_cast<char *>(write);
		t.szReadList = const_cast<char *>(read);
		return *this;
	}
	// In a call such as ZEPAShareDBSet(db.p, nullptr, Share("Public").get()) the temporary lives
	// to the end of the full expression, so the pointer stays valid for the call.
	const ZEPASHARE *get() const { return &t; }
	Share &Comment(const char *c)
	{
		t.szComment = const_cast<char *>(c);
		return *this;
	}
};

// Frees a record the library handed back once it goes out of scope; tests pass the same r.p to
// several gets in a row.
struct Record {
	ZEPASHARE *p = nullptr;
	~Record() { ZEPAShareFree(p); }
};

// Stops at the first get that fails, then expects MOLB_ERR_DB_END, so a failure other than the end
// of the records fails the test instead of quietly giving a short list.
std::vector<std::string> Walk(ZEPASHAREDB *db)
{
	std::vector<std::string> names;
	Record r;
	// The cursor type is set before every get: FIRST once, NEXT after each record read.
	ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_FIRST);
	while (ZEPAShareDBCursorGet(db, &r.p) == 0) {
		names.push_back(r.p->szName);
		ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_NEXT);
	}
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_DB_END);
	return names;
}

// The first string is the section name and the rest are its lines, as the dump prints them; the
// caller frees the list with MOLBSzListFree.
MOLBSZLIST *Lines(std::vector<const char *> lines)
{
	MOLBSZLIST *l = PslMOLBSzListAlloc(512);
	for (const char *s : lines)
		MOLBSzListPush(&l, s);
	return l;
}

TEST(ShareDb, SetGetDeleteByNameInAnyCase)
{
	Db db;
	ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, Share("Public").Comment("for all").get()), 0);
	Record r;
	ASSERT_EQ(ZEPAShareDBGet(db.p, "PUBLIC", &r.p), 0);
	EXPECT_STREQ(r.p->szName, "Public");
	EXPECT_STREQ(r.p->szComment, "for all");
	// "PUBLIC" and "Public" give different answers here, and the second also sets
	// MOLB_ERR_SHARE_NOT_FOUND.
	EXPECT_EQ(ZEPAShareDBCheckExists(db.p, "PUBLIC", 6), 1);
	EXPECT_EQ(ZEPAShareDBCheckExists(db.p, "Public", 6), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_SHARE_NOT_FOUND);

	// a new share under a name that exists in any letter case is refused
	MOLBErrorSet(0);
	// A null old name means a new share; "public" matches the stored "Public", so it fails and the
	// stored path stays /volume1/x.
	EXPECT_EQ(ZEPAShareDBSet(db.p, nullptr, Share("public", "/volume1/other").get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_SHARE_EXISTS);
	ASSERT_EQ(ZEPAShareDBGet(db.p, "public", &r.p), 0);
	EXPECT_STREQ(r.p->szPath, "/volume1/x");

	// Delete also ignores case; a second delete fails with MOLB_ERR_NOT_FOUND, a different code
	// from Get's MOLB_ERR_SHARE_NOT_FOUND.
	EXPECT_EQ(ZEPAShareDBDelete(db.p, "pUBLIC"), 0);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAShareDBGet(db.p, "Public", &r.p), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_SHARE_NOT_FOUND);
	EXPECT_EQ(ZEPAShareDBDelete(db.p, "Public"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NOT_FOUND);
}

TEST(ShareDb, RenameStoresTheNewRecordBeforeTheOldGoes)
{
	Db db;
	ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, Share("Docs").Lists("", "alice", "").get()), 0);
	ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, Share("Music").get()), 0);

	// a new record that cannot be stored leaves the old one where it was
	for (Share bad : {Share("Bad/Name"), Share("Papers", "relative"), Share("Papers").Comment("a\nb")}) {
		// Each bad record (slash in the name, relative path, newline in the comment) fails, and
		// the walk still shows Docs and Music.
		EXPECT_EQ(ZEPAShareDBSet(db.p, "Docs", &bad.t), -1);
		EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"Docs", "Music"}));
	}
	// the same name in another case replaces the record under its key
	ASSERT_EQ(ZEPAShareDBSet(db.p, "Docs", Share("DOCS").Lists("", "bob", "").get()), 0);
	// "Docs" and "DOCS" share one key, so the record keeps its place and takes the new spelling.
	EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"DOCS", "Music"}));
	ASSERT_EQ(ZEPAShareDBSet(db.p, "DOCS", Share("Papers").get()), 0);
	// The expected vectors show the walk listing names in case-insensitive order.
	EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"Music", "Papers"}));
	// a rename onto a stored name replaces that share
	ASSERT_EQ(ZEPAShareDBSet(db.p, "Papers", Share("music", "/volume1/papers").get()), 0);
	// Renaming Papers to "music" overwrites Music, so one record is left, spelled as the new one.
	EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"music"}));
	// a missing old name is no error
	ASSERT_EQ(ZEPAShareDBSet(db.p, "Gone", Share("Photos").get()), 0);
	EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"music", "Photos"}));
}

TEST(ShareDb, WalkSkipsSectionsAndMetaAndEndsOnlyAtTheEnd)
{
	Db db;
	for (const char *name : {"zeta", "Alpha", "usbshare1", "satashare", "Beta"})
		ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, Share(name).get()), 0);
	// A list record and a sync time are stored beside the shares; the walk below returns neither.
	MOLBSZLIST *global = Lines({"global", "workgroup = ZEPAGROUP"});
	ASSERT_EQ(ZEPAListDBSet(db.p->pDb, "global", global), 0);
	MOLBSzListFree(global);
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(db.p->pDb, 1000), 0);

	EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"Alpha", "Beta", "satashare", "usbshare1", "zeta"}));

	struct Case {
		int32_t flags;
		std::vector<std::string> names;
	} cases[] = {
		{SHARE_ENUM_INTERNAL, {"Alpha", "Beta", "zeta"}},
		{SHARE_ENUM_INTERNAL | SHARE_ENUM_USB, {"Alpha", "Beta", "usbshare1", "zeta"}},
		{SHARE_ENUM_ESATA, {"satashare"}},
		{7, {"Alpha", "Beta", "satashare", "usbshare1", "zeta"}},
		{0, {}},
	};
	// Going by the table, matching depends on the share name: all five have type 4, yet usbshare1
	// passes only with SHARE_ENUM_USB and satashare only with SHARE_ENUM_ESATA.
	auto filter = [](ZEPASHAREENUMOPS *, ZEPASHARE *s, int32_t flags) {
		return ZEPAShareDBEnumTypeMatched(s, flags);
	};
	for (const Case &c : cases) {
		// The fields go begin, filter, end, the order the half set below relies on.
		ZEPASHAREENUMOPS ops = {nullptr, filter, nullptr};
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		// The return value is the number of names appended, compared with the expected count.
		EXPECT_EQ(ZEPAShareDBEnumInternal(db.p, &list, &ops, nullptr, c.flags),
		          static_cast<int32_t>(c.names.size()));
		std::vector<std::string> got;
		for (int32_t i = 0; i < list->cItems; i++)
			got.push_back(SzMOLBSzListGet(list, i));
		EXPECT_EQ(got, c.names) << c.flags;
		MOLBSzListFree(list);
	}

	// a damaged record stops the walk as a failure, not as the end of the shares
	ASSERT_EQ(ZEPABDbSet(db.p->pDb, "GAMMA", 6, "\x30\0\0\0garbage", 11), 0);
	// After the damaged value is stored under GAMMA (six bytes with its NUL), the enumeration
	// fails with MOLB_ERR_MALFORMED, and Get of "gamma" reaches the same key and fails the same
	// way.
	ZEPASHAREENUMOPS ops = {nullptr, filter, nullptr};
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	EXPECT_EQ(ZEPAShareDBEnumInternal(db.p, &list, &ops, nullptr, 7), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_MALFORMED);
	MOLBSzListFree(list);
	Record r;
	EXPECT_EQ(ZEPAShareDBGet(db.p, "gamma", &r.p), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_MALFORMED);

	// callbacks: begin and end both or neither, a filter always
	ZEPASHAREENUMOPS half = {[](ZEPASHAREENUMOPS *, void *) { return 0; }, filter, nullptr};
	ZEPASHAREENUMOPS none = {nullptr, nullptr, nullptr};
	// The error is cleared first, so MOLB_ERR_BAD_PARAM can only come from the call being checked.
	for (ZEPASHAREENUMOPS *o : {&half, &none}) {
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAShareDBEnumInternal(db.p, &list, o, nullptr, 7), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
}

TEST(ShareDb, ListRecordsTakeOneKeyPerSectionName)
{
	Db db;
	MOLBSZLIST *a = Lines({"printers", "load printers = no"});
	MOLBSZLIST *b = Lines({"PRINTERS", "printing = bsd"});
	MOLBSZLIST *c = Lines({"caf\xc3\xa9"});
	ASSERT_EQ(ZEPAListDBSet(db.p->pDb, "printers", a), 0);
	// "PRINTERS" maps to the same key as "printers", so this overwrites a; the read below finds
	// b's line.
	ASSERT_EQ(ZEPAListDBSet(db.p->pDb, "PRINTERS", b), 0);
	ASSERT_EQ(ZEPAListDBSet(db.p->pDb, "caf\xc3\xa9", c), 0);
	void *value = nullptr;
	int cb = 0;
	// the key is '#', the name upper-cased in ASCII only, and its NUL
	ASSERT_EQ(ZEPABDbGet(db.p->pDb, "#PRINTERS", 10, &value, &cb), 0);
	MOLBSZLIST *back = ZEPAListDBUnpack(value, cb);
	ASSERT_NE(back, nullptr);
	EXPECT_STREQ(SzMOLBSzListGet(back, 1), "printing = bsd");
	MOLBSzListFree(back);
	// Nine bytes leave out the NUL, which makes a different key, so nothing is found.
	EXPECT_EQ(ZEPABDbGet(db.p->pDb, "#PRINTERS", 9, &value, &cb), -1);
	// Seven bytes are '#', three upper-cased ASCII letters, two bytes left unchanged, and the NUL.
	EXPECT_EQ(ZEPABDbGet(db.p->pDb, "#CAF\xc3\xa9", 7, &value, &cb), 0);
	ZEPABDbFree(value);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAListDBSet(db.p->pDb, nullptr, a), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBSzListFree(a);
	MOLBSzListFree(b);
	MOLBSzListFree(c);
	// pDb is closed and nulled so DumpKeys reads a file no handle holds open, and the destructor
	// does not close it again.
	ZEPABDbClose(db.p->pDb);
	db.p->pDb = nullptr;
	std::vector<std::string> keys = DumpKeys(ZEPA_SHARE_DB_PATH);
	// DumpKeys shows the NUL as \00; one such key proves the two sets shared it.
	EXPECT_EQ(std::count(keys.begin(), keys.end(), "#PRINTERS\\00"), 1) << ::testing::PrintToString(keys);
}

// The whole file as the dump writes it, and as Samba reads it back.
TEST(ShareDb, DumpWritesSectionsSambaReadsAsWritten)
{
	Db db;
	// The empty last line comes out as a tab alone, as the expected text shows.
	MOLBSZLIST *global = Lines({"global", "# the box's own settings", "workgroup = ZEPAGROUP", ""});
	MOLBSZLIST *home = Lines({"home", "browseable = no"});
	// home is stored before global, yet the dump writes [global] first, then [home], then the
	// shares by name.
	ASSERT_EQ(ZEPAListDBSet(db.p->pDb, "home", home), 0);
	ASSERT_EQ(ZEPAListDBSet(db.p->pDb, "global", global), 0);
	MOLBSzListFree(global);
	MOLBSzListFree(home);
	Share team("Team Docs", "/volume1/Team Docs", SHARE_FTYPE_NO_GUEST);
	team.Lists("guest", "John Smith,@Sales Team", "alice,John Smith").Comment("the team's files");
	team.t.ftpWriteOnly = 1;
	ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, &team.t), 0);
	Share pub("Public", "/volume1/Public", SHARE_FTYPE_GUEST_WRITE);
	pub.t.browseable = 0;
	ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, &pub.t), 0);

	// The old file gets group 100 and mode 0640 so the checks after the dump can see the new file
	// inherit them.
	WriteFile(ZEPA_SMB_CONF_PATH, "[old]\n");
	ASSERT_EQ(chown(ZEPA_SMB_CONF_PATH, 0, 100), 0);
	ASSERT_EQ(chmod(ZEPA_SMB_CONF_PATH, 0640), 0);
	ASSERT_EQ(ZEPAShareDBDump(db.p), 0);

	// Every list is wrapped in nobody entries, and names with blanks or an @ are quoted; valid
	// users lists each name from the read and write lists once.
	EXPECT_EQ(ReadFile(ZEPA_SMB_CONF_PATH).value_or(""),
	          "[global]\n"
	          "\t# the box's own settings\n"
	          "\tworkgroup = ZEPAGROUP\n"
	          "\t\n"
	          "[home]\n"
	          "\tbrowseable = no\n"
	          "[Public]\n"
	          "\tinvalid users=nobody,nobody\n"
	          "\tvalid users=nobody,nobody\n"
	          "\tcomment=\"\"\n"
	          "\tpath=/volume1/Public\n"
	          "\tguest ok=yes\n"
	          "\tbrowseable=no\n"
	          "\tftp write only=no\n"
	          "\tread list=nobody,nobody\n"
	          "\twrite list=nobody,nobody\n"
	          "\twriteable=yes\n"
	          "[Team Docs]\n"
	          "\tinvalid users=nobody,guest,nobody\n"
	          "\tvalid users=nobody,alice,\"@Sales Team\",\"John Smith\",nobody\n"
	          "\tcomment=\"the team's files\"\n"
	          "\tpath=/volume1/Team Docs\n"
	          "\tguest ok=no\n"
	          "\tbrowseable=yes\n"
	          "\tftp write only=yes\n"
	          "\tread list=nobody,alice,\"John Smith\",nobody\n"
	          "\twrite list=nobody,\"John Smith\",\"@Sales Team\",nobody\n"
	          "\twriteable=no\n");

	// Samba reads every name whole, the ones with blanks included
	Parsed parsed = Testparm(ZEPA_SMB_CONF_PATH);
	// Testparm stores the exit status under "!"; "0" means the file loaded.
	EXPECT_EQ(parsed["!"]["status"], "0");
	EXPECT_EQ(parsed["global"]["workgroup"], "ZEPAGROUP");
	ASSERT_EQ(parsed.count("Team Docs"), 1u);
	ASSERT_EQ(parsed.count("Public"), 1u);
	EXPECT_EQ(SambaList(parsed["Team Docs"]["valid users"]),
	          (std::vector<std::string>{"nobody", "alice", "@Sales Team", "John Smith", "nobody"}));
	EXPECT_EQ(SambaList(parsed["Team Docs"]["write list"]),
	          (std::vector<std::string>{"nobody", "John Smith", "@Sales Team", "nobody"}));
	EXPECT_EQ(parsed["Team Docs"]["path"], "/volume1/Team Docs");
	EXPECT_EQ(parsed["Public"]["guest ok"], "Yes");

	// the new file has the owner and mode of the old one, and its time is stamped
	struct stat st;
	ASSERT_EQ(stat(ZEPA_SMB_CONF_PATH, &st), 0);
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_gid, 100u);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	// Returns 0 because the dump stamped the index with the new file's mtime.
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(db.p->pDb, st.st_mtime), 0);
	EXPECT_FALSE(testkit::Exists(ZEPA_SMB_CONF_TMP_PATH));
}

// A dump that fails leaves smb.conf and its time as they were, no index that holds the
// change it could not publish, and no temporary behind.
TEST(ShareDb, FailedDumpLeavesTheOldFile)
{
	const std::string old = "[global]\n\tworkgroup = OLD\n";
	struct Case {
		const char *what;
		int site;
		int err;
		bool badType;
	} cases[] = {
		{"a share without a type", 0, 0, true},
		{"fsync fails", MOLB_FAULT_FSYNC, EIO, false},
		{"close fails", MOLB_FAULT_FCLOSE, EIO, false},
		{"owner cannot be set", MOLB_FAULT_FCHOWN, EPERM, false},
		{"folder not synced after the rename", MOLB_FAULT_DIR_FSYNC, EIO, false},
	};
	// A new Db for each case, since a failed dump removes the index file.
	for (const Case &c : cases) {
		Db db;
		WriteFile(ZEPA_SMB_CONF_PATH, old);
		// badType stores type 0, the only case that fails without a simulated fault.
		ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, Share("Docs", "/v", c.badType ? 0 : 4).get()), 0);
		// File time and sync time are set to the same value, so the check after the dump can show
		// the time left untouched.
		struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, ZEPA_SMB_CONF_PATH, times, 0), 0);
		ASSERT_EQ(ZEPABDbConfSyncTimeSet(db.p->pDb, 1000000000), 0);
		// The fault is reset right after the dump, so the file checks below run without it.
		if (c.site)
			MOLBFaultSimSet(c.site, 1, c.err, -1);
		EXPECT_EQ(ZEPAShareDBDump(db.p), -1) << c.what;
		MOLBFaultSimReset();
		EXPECT_EQ(ReadFile(ZEPA_SMB_CONF_PATH).value_or(""), old) << c.what;
		struct stat st;
		ASSERT_EQ(stat(ZEPA_SMB_CONF_PATH, &st), 0);
		EXPECT_EQ(st.st_mtime, 1000000000) << c.what;
		/* the change is rolled back: the index that holds it goes, to be built again from
		 * the old file */
		EXPECT_FALSE(testkit::Exists(ZEPA_SHARE_DB_PATH)) << c.what;
		EXPECT_FALSE(testkit::Exists("/etc/.zepa_account_txn")) << c.what;
		EXPECT_FALSE(testkit::Exists(ZEPA_SMB_CONF_PATH ".undo")) << c.what;
		EXPECT_FALSE(testkit::Exists(ZEPA_SMB_CONF_TMP_PATH)) << c.what;
	}
}

// A temporary planted as a link is never written through.
TEST(ShareDb, DumpDoesNotFollowAPlantedTemporary)
{
	Db db;
	ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, Share("Docs").get()), 0);
	WriteFile("/etc/victim", "untouched\n");
	// "<missing>" tells an absent smb.conf apart from an empty one.
	const std::string before = ReadFile(ZEPA_SMB_CONF_PATH).value_or("<missing>");
	ASSERT_EQ(symlink("/etc/victim", ZEPA_SMB_CONF_TMP_PATH), 0);
	// a link is no debris of a killed dump: it stays, and the dump fails before smb.conf
	// changes
	ASSERT_EQ(ZEPAShareDBDump(db.p), -1);
	// The dump fails at opening the temporary, before anything is written through the link.
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_EQ(ReadFile("/etc/victim").value_or(""), "untouched\n");
	EXPECT_EQ(ReadFile(ZEPA_SMB_CONF_PATH).value_or("<missing>"), before);
	struct stat st;
	// lstat, not stat, so this checks the link itself is still there rather than its target.
	ASSERT_EQ(lstat(ZEPA_SMB_CONF_TMP_PATH, &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	// with the link gone the dump goes through
	ASSERT_EQ(unlink(ZEPA_SMB_CONF_TMP_PATH), 0);
	// On failure the error code is printed in hex.
	ASSERT_EQ(ZEPAShareDBDump(db.p), 0) << std::hex << MOLBErrorGet();
	EXPECT_EQ(Testparm(ZEPA_SMB_CONF_PATH).count("Docs"), 1u);
}

} // namespace

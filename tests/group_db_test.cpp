// The group indexes on an open handle, and the dump of /etc/group and /etc/group_desc
// from them. The indexes are laid here record by record, as the build leaves them.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "fault_sim.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_bdb.h"
#include "zepa_group.h"
#include "zepa_group_db.h"

namespace {

// Each byte goes to toupper as unsigned char, so bytes above 127 are valid arguments.
std::string Upper(std::string s)
{
	for (char &c : s)
		c = (char)toupper((unsigned char)c);
	return s;
}

using testkit::Output;

// A group handle on the live index files, filled by hand.
class Indexes {
public:
	// Close sets each pointer to nullptr, so a later Close or the destructor skips handles already
	// closed.
	ZEPAGROUPDB db{};

	Indexes() { Open(); }
	void Open()
	{
		// The gid index is opened with flag 1, unlike the other two; it is the index that holds
		// one gid key for each twin.
		db.pGRPName = ZEPABDbOpen("/tmp/.db.group.name.0844", O_RDWR | O_CREAT, 0);
		db.pGRPGID = ZEPABDbOpen("/tmp/.db.group.id.0844", O_RDWR | O_CREAT, 1);
		db.pGRPDesc = ZEPABDbOpen("/tmp/.db.group.desc.0844", O_RDWR | O_CREAT, 0);
		// Without all three files no case can run, so the binary aborts.
		if (!db.pGRPName || !db.pGRPGID || !db.pGRPDesc)
			abort();
	}
	~Indexes() { Close(); }
	// Writes everything out, so that a reader of the files sees it.
	void Reopen()
	{
		Close();
		Open();
	}
	void Close()
	{
		for (ZEPABDB **h : {&db.pGRPName, &db.pGRPGID, &db.pGRPDesc}) {
			if (*h)
				ZEPABDbClose(*h);
			*h = nullptr;
		}
	}

	// A local group: its line under its key, the key under its gid, its description.
	void Local(const std::string &line, const std::string &desc = "")
	{
		// The line is parsed as name:password:gid:members; atoi reads the text after the second
		// colon up to the next colon. For example, "staff:x:65537:..." gives key STAFF and gid key
		// "065537".
		std::string name = line.substr(0, line.find(':'));
		std::string key = Upper(name);
		int gid = atoi(line.substr(line.find(':', name.size() + 1) + 1).c_str());
		char szGid[16];
		// Zero-padding to six digits makes byte order equal numeric order (e.g. "000025" before
		// "000100"); with its NUL the key is 7 bytes, the size passed below.
		snprintf(szGid, sizeof szGid, "%06d", gid);
		ASSERT_EQ(0, ZEPABDbSet(db.pGRPName, key.c_str(), (int)key.size() + 1, line.c_str(),
		                        (int)line.size() + 1));
		// The gid index maps the gid key to the name key, both with their NUL.
		ASSERT_EQ(0, ZEPABDbSet(db.pGRPGID, szGid, 7, key.c_str(), (int)key.size() + 1));
		if (!desc.empty()) {
			std::string text = name + ":" + desc;
			// The description record holds "name:text" under the group's own key.
			ASSERT_EQ(0, ZEPABDbSet(db.pGRPDesc, key.c_str(), (int)key.size() + 1, text.c_str(),
			                        (int)text.size() + 1));
		}
	}
	void Domain(const std::string &name)
	{
		// A domain group gets only a name record, with gid -1 and no members, and no gid or
		// description record.
		std::string key = Upper(name), line = name + ":x:-1:";
		ASSERT_EQ(0, ZEPABDbSet(db.pGRPName, key.c_str(), (int)key.size() + 1, line.c_str(),
		                        (int)line.size() + 1));
	}
	void CurrentGid(int32_t gid)
	{
		unsigned char b[4];
		// Stored as four little-endian bytes under a 12-byte key with no NUL; 65540 = 0x00010004
		// becomes bytes 04 00 01 00, as the gid dump in the delete test shows.
		molb::PutLE32(b, static_cast<uint32_t>(gid));
		ASSERT_EQ(0, ZEPABDbSet(db.pGRPGID, "#CURRENT_GID", 12, b, 4));
	}
	// The records of one index file as db5.3_dump prints them, keys and values as text.
	static std::vector<std::string> Dump(const char *path)
	{
		// After the header, db5.3_dump -p prints one line per key and one per value, each with a
		// leading space, then DATA=END; keys and values alternate in the result.
		std::string out = Output(std::string("db5.3_dump -p ") + path);
		std::vector<std::string> records;
		size_t at = out.find("HEADER=END\n");
		if (at == std::string::npos)
			return records;
		// Skips the 11 characters of "HEADER=END\n".
		at += 11;
		while (at < out.size()) {
			size_t end = out.find('\n', at);
			std::string l = out.substr(at, end - at);
			at = end + 1;
			if (l == "DATA=END")
				break;
			records.push_back(l.substr(1));
		}
		return records;
	}
};

// The fixture most cases use: built-in groups, a group with members, twins that share
// a gid, a domain group, descriptions.
void Typical(Indexes &ix)
{
	// Groups are laid in name order, not gid order, so the dump must sort them by gid itself.
	ix.Local("users:x:100:ann,bob", "Everyone");
	ix.Local("smmsp:x:25:");
	ix.Local("staff:x:65537:nobody,ann,nobody", "Staff: all of it");
	ix.Local("TwinA:x:65540:nobody,nobody");
	ix.Local("twinB:x:65540:nobody,bob,nobody", "second of two");
	ix.Domain("DOM\\Admins");
	// 65540 is the counter that appears in the first line of kTypicalGroup.
	ix.CurrentGid(65540);
}

// DOM\\Admins has no line here: a domain group is not written to /etc/group.
const char kTypicalGroup[] =
	"#$_@GID__INDEX@_$65540$\n"
	"smmsp:x:25:\n"
	"users:x:100:ann,bob\n"
	"staff:x:65537:nobody,ann,nobody\n"
	"TwinA:x:65540:nobody,nobody\n"
	"twinB:x:65540:nobody,bob,nobody\n";
// Only the three groups given a description, in gid order.
const char kTypicalDesc[] =
	"users:Everyone\n"
	"staff:Staff: all of it\n"
	"twinB:second of two\n";

TEST(GroupDb, DumpWritesEveryGroupInGidOrderTwinsIncluded)
{
	// The old files get modes 0640 and 0600, so the test can see that the dump keeps them.
	testkit::WriteFile("/etc/group", "old:x:65536:\n", 0640);
	testkit::WriteFile("/etc/group_desc", "old:d\n", 0600);
	Indexes ix;
	Typical(ix);
	ASSERT_EQ(0, ZEPAGroupDBDump(&ix.db));
	EXPECT_EQ(kTypicalGroup, testkit::ReadFile("/etc/group").value());
	EXPECT_EQ(kTypicalDesc, testkit::ReadFile("/etc/group_desc").value());
	// the files keep their modes; no temporary is left
	struct stat st;
	ASSERT_EQ(0, stat("/etc/group", &st));
	EXPECT_EQ(0640u, st.st_mode & 07777);
	ASSERT_EQ(0, stat("/etc/group_desc", &st));
	EXPECT_EQ(0600u, st.st_mode & 07777);
	EXPECT_FALSE(testkit::Exists("/etc/group_tmp"));
	EXPECT_FALSE(testkit::Exists("/etc/group_desc.tmp"));
	// the stamps are the new files' times: the indexes are fresh
	ASSERT_EQ(0, stat("/etc/group", &st));
	// A result of 0 means the index's stamp matches the mtime passed, here the dumped file's own.
	EXPECT_EQ(0, ZEPABDbIsNeedToRebuild(ix.db.pGRPName, st.st_mtime));
	EXPECT_EQ(0, ZEPABDbIsNeedToRebuild(ix.db.pGRPGID, st.st_mtime));
	ASSERT_EQ(0, stat("/etc/group_desc", &st));
	EXPECT_EQ(0, ZEPABDbIsNeedToRebuild(ix.db.pGRPDesc, st.st_mtime));

	// the system's own tools read the groups: grpck after the index line, getent
	std::string body = testkit::ReadFile("/etc/group").value();
	testkit::WriteFile("/tmp/group.body", body.substr(body.find('\n') + 1));
	// grpck checks each member against /etc/passwd, so every member named in the groups gets a
	// passwd line.
	testkit::WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n"
	                                  "nobody:x:99:99::/:/bin/false\n"
	                                  "ann:x:1026:100::/home/ann:/bin/sh\n"
	                                  "bob:x:1027:100::/home/bob:/bin/sh\n");
	EXPECT_EQ(0, testkit::Shell("grpck -r /tmp/group.body"));
	testkit::WriteFile("/etc/nsswitch.conf", "group: files\n");
	EXPECT_EQ("staff:x:65537:nobody,ann,nobody\n", Output("getent group staff"));
	EXPECT_EQ("TwinA:x:65540:nobody,nobody\n", Output("getent group TwinA"));
	EXPECT_EQ("twinB:x:65540:nobody,bob,nobody\n", Output("getent group twinB"));
	// The domain group never reaches /etc/group, so getent finds nothing.
	EXPECT_EQ("", Output("getent group 'DOM\\Admins'"));
}

TEST(GroupDb, DumpWithoutDescriptionsWritesAnEmptyDescriptionFile)
{
	testkit::WriteFile("/etc/group_desc", "old:d\n");
	Indexes ix;
	ix.Local("staff:x:65537:nobody,nobody");
	ix.CurrentGid(65537);
	ASSERT_EQ(0, ZEPAGroupDBDump(&ix.db));
	EXPECT_EQ("#$_@GID__INDEX@_$65537$\nstaff:x:65537:nobody,nobody\n",
	          testkit::ReadFile("/etc/group").value());
	// With no description records the file is emptied, not left with its old text.
	EXPECT_EQ("", testkit::ReadFile("/etc/group_desc").value());
	// no /etc/group before: the new one is root's, 0644 as the process makes it
	struct stat st;
	ASSERT_EQ(0, stat("/etc/group", &st));
	EXPECT_EQ(geteuid(), st.st_uid);
}

TEST(GroupDb, FailedDumpKeepsTheOldFilesAndLeavesNoTemporary)
{
	// fsync counts the three index syncs first, then /etc/group's and /etc/group_desc's
	struct Case {
		const char *what;
		int site, nth, err;
		int32_t code;
	} cases[] = {
		{"index sync on a full /tmp", MOLB_FAULT_FSYNC, 1, ENOSPC, MOLB_ERR_NO_SPACE},
		{"group file on a full device", MOLB_FAULT_FSYNC, 4, ENOSPC, MOLB_ERR_NO_SPACE},
		{"description file's fsync", MOLB_FAULT_FSYNC, 5, EIO, MOLB_ERR_WRITE},
		{"group file's close", MOLB_FAULT_FCLOSE, 1, EIO, MOLB_ERR_WRITE},
		{"description file's close", MOLB_FAULT_FCLOSE, 2, EIO, MOLB_ERR_WRITE},
		{"owner", MOLB_FAULT_FCHOWN, 1, EPERM, MOLB_ERR_WRITE},
		{"mode", MOLB_FAULT_FCHMOD, 2, EPERM, MOLB_ERR_WRITE},
	};
	const std::string oldGroup = "#$_@GID__INDEX@_$65536$\nold:x:65536:\n";
	Indexes ix;
	Typical(ix);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		testkit::WriteFile("/etc/group", oldGroup);
		testkit::WriteFile("/etc/group_desc", "old:d\n");
		MOLBFaultSimSet(c.site, c.nth, c.err, 1);
		MOLBErrorSet(0);
		EXPECT_EQ(-1, ZEPAGroupDBDump(&ix.db));
		MOLBFaultSimReset();
		EXPECT_EQ(c.code, MOLBErrorGet());
		// Every failure must leave both old files as they were and no temporary at either fixed
		// name.
		EXPECT_EQ(oldGroup, testkit::ReadFile("/etc/group").value());
		EXPECT_EQ("old:d\n", testkit::ReadFile("/etc/group_desc").value());
		EXPECT_FALSE(testkit::Exists("/etc/group_tmp"));
		EXPECT_FALSE(testkit::Exists("/etc/group_desc.tmp"));
	}
	// a gid entry whose group is gone from the name index
	ASSERT_EQ(0, ZEPABDbSet(ix.db.pGRPGID, "065599", 7, "GHOST", 6));
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ZEPAGroupDBDump(&ix.db));
	EXPECT_EQ(MOLB_ERR_NOT_FOUND, MOLBErrorGet());
	EXPECT_EQ(oldGroup, testkit::ReadFile("/etc/group").value());
	EXPECT_FALSE(testkit::Exists("/etc/group_tmp"));
}

// Each rename is made durable: a folder that cannot be synced after it fails the dump,
// and no temporary stays.
TEST(GroupDb, FolderNotSyncedAfterARenameFailsTheDump)
{
	for (int nth : {1, 2}) {
		SCOPED_TRACE(nth);
		testkit::WriteFile("/etc/group", "old:x:65536:\n");
		testkit::WriteFile("/etc/group_desc", "old:d\n");
		Indexes ix;
		Typical(ix);
		MOLBErrorSet(0);
		MOLBFaultSimSet(MOLB_FAULT_DIR_FSYNC, nth, EIO, 1);
		EXPECT_EQ(-1, ZEPAGroupDBDump(&ix.db));
		MOLBFaultSimReset();
		EXPECT_EQ(MOLB_ERR_RENAME, MOLBErrorGet());
		// /etc/group is renamed first, /etc/group_desc only when its folder was synced
		EXPECT_EQ(kTypicalGroup, testkit::ReadFile("/etc/group").value());
		// With nth 1 the description file keeps its old text; with nth 2 it is already the new
		// one, although the dump still fails.
		EXPECT_EQ(nth == 1, testkit::ReadFile("/etc/group_desc").value() == "old:d\n");
		EXPECT_FALSE(testkit::Exists("/etc/group_tmp"));
		EXPECT_FALSE(testkit::Exists("/etc/group_desc.tmp"));
	}
}

TEST(GroupDb, DumpNeverWritesThroughAPlantedTemporary)
{
	testkit::WriteFile("/etc/group", "old:x:65536:\n");
	testkit::WriteFile("/etc/group_desc", "");
	testkit::WriteFile("/tmp/target", "precious\n");
	// The temporary's fixed name is taken by a symlink to a file elsewhere.
	ASSERT_EQ(0, symlink("/tmp/target", "/etc/group_tmp"));
	Indexes ix;
	Typical(ix);
	// the link is no debris of ours: it stays, and the dump fails before the file changes
	ASSERT_EQ(-1, ZEPAGroupDBDump(&ix.db));
	EXPECT_EQ(MOLB_ERR_OPEN, MOLBErrorGet());
	// The link's target keeps its text, and the link stays a link.
	EXPECT_EQ("precious\n", testkit::ReadFile("/tmp/target").value());
	EXPECT_EQ("old:x:65536:\n", testkit::ReadFile("/etc/group").value());
	struct stat st;
	ASSERT_EQ(0, lstat("/etc/group_tmp", &st));
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	ASSERT_EQ(0, lstat("/etc/group", &st));
	EXPECT_TRUE(S_ISREG(st.st_mode));
}

// What a writer finds at the temporary's fixed name: only the debris of a killed writer
// goes; a live writer's copy, another user's file, a second link or a FIFO stays as it
// is, and the dump fails without touching the group file.
TEST(GroupDb, DumpClearsOnlyTheDebrisOfAKilledWriter)
{
	struct Case {
		const char *name;
		void (*plant)();
		bool cleared;
	};
	// static, so the capture-less lambdas can store the locked descriptor; it is closed after each
	// case and reset to -1.
	static int held = -1;
	const Case cases[] = {
		{"killed writer's copy", [] { testkit::WriteFile("/etc/group_tmp", "half\n", 0644); }, true},
		{"live writer's copy",
		 [] {
			 testkit::WriteFile("/etc/group_tmp", "half\n", 0644);
			 held = open("/etc/group_tmp", O_RDONLY | O_CLOEXEC);
			 // An exclusive flock held on the temporary stands for a writer that is still running.
			 ASSERT_EQ(0, flock(held, LOCK_EX));
		 },
		 false},
		{"another user's file",
		 [] {
			 testkit::WriteFile("/etc/group_tmp", "half\n", 0644);
			 ASSERT_EQ(0, chown("/etc/group_tmp", 1234, 1234));
		 },
		 false},
		{"a second link",
		 [] {
			 testkit::WriteFile("/etc/group_tmp", "half\n", 0644);
			 // A hard link raises the temporary's link count to two.
			 ASSERT_EQ(0, link("/etc/group_tmp", "/etc/group_second"));
		 },
		 false},
		{"FIFO", [] { ASSERT_EQ(0, mkfifo("/etc/group_tmp", 0600)); }, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case starts with no temporary, no second link and no index files.
		testkit::Shell("rm -rf /etc/group_tmp /etc/group_second /tmp/.db.group.*");
		testkit::WriteFile("/etc/group", "old:x:65536:\n");
		testkit::WriteFile("/etc/group_desc", "");
		c.plant();
		struct stat planted;
		// Inode, mode and owner are kept, so the test can tell afterwards whether the planted file
		// was replaced or changed.
		ASSERT_EQ(0, lstat("/etc/group_tmp", &planted));
		{
			Indexes ix;
			Typical(ix);
			MOLBErrorSet(0);
			const int rc = ZEPAGroupDBDump(&ix.db);
			if (c.cleared) {
				EXPECT_EQ(0, rc) << std::hex << MOLBErrorGet();
				EXPECT_EQ(kTypicalGroup, testkit::ReadFile("/etc/group").value_or("<missing>"));
				EXPECT_FALSE(testkit::Exists("/etc/group_tmp"));
			} else {
				EXPECT_EQ(-1, rc);
				EXPECT_EQ(MOLB_ERR_OPEN, MOLBErrorGet());
				EXPECT_EQ("old:x:65536:\n", testkit::ReadFile("/etc/group").value_or("<missing>"));
				struct stat now;
				ASSERT_EQ(0, lstat("/etc/group_tmp", &now));
				EXPECT_EQ(planted.st_ino, now.st_ino);
				EXPECT_EQ(planted.st_mode, now.st_mode);
				EXPECT_EQ(planted.st_uid, now.st_uid);
				// Only a regular file is read back; opening a FIFO with no writer would block.
				if (S_ISREG(now.st_mode)) {
					EXPECT_EQ("half\n", testkit::ReadFile("/etc/group_tmp").value_or("<missing>"));
				}
			}
		}
		if (held >= 0)
			close(held);
		held = -1;
	}
}

TEST(GroupDb, DeleteRemovesOnlyThatGroup)
{
	Indexes ix;
	Typical(ix);
	// Delete takes the upper-case key and its length without the NUL.
	ASSERT_EQ(0, ZEPAGroupDBDelete(&ix.db, "TWINA", 5));
	// Reopening writes the records out, so db5.3_dump sees them in the files.
	ix.Reopen();
	std::vector<std::string> ids = Indexes::Dump("/tmp/.db.group.id.0844");
	// the twin stays under the shared gid
	std::vector<std::string> want = {
		"#CURRENT_GID", "\\04\\00\\01\\00", "000025\\00", "SMMSP\\00", "000100\\00", "USERS\\00",
		"065537\\00", "STAFF\\00", "065540\\00", "TWINB\\00"};
	// The counter key comes first with its four bytes; then each gid key follows in numeric order
	// with the name key after it.
	EXPECT_EQ(want, ids);
	EXPECT_EQ(0, ZEPAGroupDBCheckExists(&ix.db, "TWINA", 5, nullptr, 0));
	EXPECT_EQ(1, ZEPAGroupDBCheckExists(&ix.db, "TWINB", 5, nullptr, 0));
	// twinB's description goes with it
	ASSERT_EQ(0, ZEPAGroupDBDelete(&ix.db, "TWINB", 5));
	void *buf = nullptr;
	int cb = 0;
	// A result of -1 shows the description record is gone.
	EXPECT_EQ(-1, ZEPABDbGet(ix.db.pGRPDesc, "TWINB", 6, &buf, &cb));
	ZEPABDbFree(buf);

	struct Row {
		const char *key;
		int32_t code;
	} refused[] = {
		{"USERS", MOLB_ERR_GROUP_BUILTIN}, {"SMMSP", MOLB_ERR_GROUP_BUILTIN},
		{"GHOST", MOLB_ERR_GROUP_NOT_FOUND}, {"DOM\\ADMINS", 0},
	};
	ix.Reopen();
	std::vector<std::string> names = Indexes::Dump("/tmp/.db.group.name.0844");
	// Eight lines are four records, users, smmsp, staff and DOM\\Admins, each a key line and a
	// value line.
	ASSERT_EQ(8u, names.size());
	// Built-in groups, a missing group and the domain group are all refused; for the domain group
	// no error code is set. The name index must come out unchanged.
	for (const Row &r : refused) {
		MOLBErrorSet(0);
		EXPECT_EQ(-1, ZEPAGroupDBDelete(&ix.db, r.key, (int)strlen(r.key))) << r.key;
		EXPECT_EQ(r.code, MOLBErrorGet()) << r.key;
	}
	ix.Reopen();
	EXPECT_EQ(names, Indexes::Dump("/tmp/.db.group.name.0844"));
}

TEST(GroupDb, CheckExistsHandsOutTheStoredSpelling)
{
	Indexes ix;
	Typical(ix);
	// A name record whose value holds none of a group line's colons.
	ASSERT_EQ(0, ZEPABDbSet(ix.db.pGRPName, "BROKEN", 7, "broken", 7));
	struct Row {
		const char *key;
		int32_t cbBuf, result, code;
		const char *out;
	} rows[] = {
		{"STAFF", 128, 1, 0, "staff"},
		{"TWINA", 128, 1, 0, "TwinA"},
		{"DOM\\ADMINS", 128, 1, 0, "DOM\\Admins"},
		{"TWINA", 6, 1, 0, "TwinA"},
		{"TWINA", 5, 0, 0, ""},
		{"GHOST", 128, 0, MOLB_ERR_GROUP_NOT_FOUND, "?"},
		{"staff", 128, 0, MOLB_ERR_GROUP_NOT_FOUND, "?"},
		{"BROKEN", 128, 0, MOLB_ERR_MALFORMED, ""},
	};
	// A buffer of 6 fits "TwinA" with its NUL, while 5 yields 0 and an emptied buffer with no
	// error code. The lookup matches keys by case, so "staff" is not found, and a not-found leaves
	// the buffer untouched.
	for (const Row &r : rows) {
		SCOPED_TRACE(r.key);
		char buf[128] = "?";
		MOLBErrorSet(0);
		EXPECT_EQ(r.result, ZEPAGroupDBCheckExists(&ix.db, r.key, (int)strlen(r.key), buf, r.cbBuf));
		EXPECT_EQ(r.code, MOLBErrorGet());
		EXPECT_STREQ(r.out, buf);
	}
	MOLBErrorSet(0);
	// A null buffer with a nonzero size is refused; with size 0 the call only checks that the
	// group exists.
	EXPECT_EQ(0, ZEPAGroupDBCheckExists(&ix.db, "STAFF", 5, nullptr, 4));
	EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet());
	EXPECT_EQ(1, ZEPAGroupDBCheckExists(&ix.db, "STAFF", 5, nullptr, 0));
}

TEST(GroupDb, WalkDeliversTheGroupsAsked)
{
	struct Row {
		int32_t mask, all;
		std::vector<std::string> names;
	} rows[] = {
		{3, 0, {"DOM\\Admins", "staff", "TwinA", "twinB", "users"}},
		{3, 1, {"DOM\\Admins", "smmsp", "staff", "TwinA", "twinB", "users"}},
		{1, 0, {"staff", "TwinA", "twinB", "users"}},
		{2, 0, {"DOM\\Admins"}},
	};
	for (const Row &r : rows) {
		Indexes ix;
		Typical(ix);
		ZEPAGROUP *g = nullptr;
		std::vector<std::string> got;
		MOLBErrorSet(0);
		// Mask 1 yields local groups and 2 the domain group; all set adds smmsp, which the walk
		// leaves out otherwise. Names come in upper-case key order.
		while (ZEPAGroupDBGetByCursor(&ix.db, &g, r.mask, r.all) == 0)
			got.push_back(g->szName);
		// A walk that ran to the end reports MOLB_ERR_DB_END.
		EXPECT_EQ(MOLB_ERR_DB_END, MOLBErrorGet());
		EXPECT_EQ(r.names, got) << r.mask << " " << r.all;
		// The walk reuses g each turn, so it is freed once after the loop.
		ZEPAGroupFree(g);
	}
}

TEST(GroupDb, FreeGidFollowsTheCounterAndWraps)
{
	struct Row {
		int32_t current; // 0: none stored
		std::vector<int32_t> taken;
		int32_t result;
	} rows[] = {
		{65540, {}, 65541},
		{65540, {65541, 65542}, 65543},
		{196607, {}, 65536},
		{196607, {65536, 65537}, 65538},
		{100, {}, 65536},
		{0, {65600}, 65601},
		{0, {}, 65536},
		{196606, {196607, 65536}, 65537},
	};
	// The next gid after the counter is handed out, skipping taken ones. A counter of 196607 wraps
	// to 65536, and so does 100. With no counter the next gid comes after the gid found in the
	// index (65600 gives 65601), or 65536 when the index is empty. The last row wraps past 196607
	// and skips the taken 65536.
	for (const Row &r : rows) {
		Indexes ix;
		if (r.current)
			ix.CurrentGid(r.current);
		for (int32_t gid : r.taken)
			ix.Local("g" + std::to_string(gid) + ":x:" + std::to_string(gid) + ":");
		EXPECT_EQ(r.result, ZEPAGroupGetFreeGid(&ix.db)) << r.current;
		// Closing and deleting the files gives the next row empty indexes.
		ix.Close();
		for (const char *p : {"/tmp/.db.group.name.0844", "/tmp/.db.group.id.0844",
		                      "/tmp/.db.group.desc.0844"})
			unlink(p);
	}
	// A null handle gives -1.
	EXPECT_EQ(-1, ZEPAGroupGetFreeGid(nullptr));
}

TEST(GroupDb, NoFreeGidWhenEveryOneIsTaken)
{
	Indexes ix;
	// The counter lies inside the range, yet every gid from ZEPA_GID_FIRST_FREE to ZEPA_GID_MAX is
	// taken, so the search must end with MOLB_ERR_NO_FREE_GID.
	ix.CurrentGid(70000);
	for (int32_t gid = ZEPA_GID_FIRST_FREE; gid <= ZEPA_GID_MAX; gid++) {
		char szGid[16];
		snprintf(szGid, sizeof szGid, "%06d", gid);
		ASSERT_EQ(0, ZEPABDbSet(ix.db.pGRPGID, szGid, 7, "G", 2));
	}
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ZEPAGroupGetFreeGid(&ix.db));
	EXPECT_EQ(MOLB_ERR_NO_FREE_GID, MOLBErrorGet());
}

} // namespace

// The share index built from a hand-written smb.conf, kept fresh, rebuilt, and written
// back; Samba's testparm judges every file we write.
#include <endian.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "samba_probe.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_list_db.h"
#include "zepa_share_db.h"
#include "zepa_user_list.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;
namespace users = testkit::users;

using testkit::samba::DumpKeys;
using testkit::samba::Parsed;
using testkit::samba::SambaList;
using testkit::samba::Testparm;

// smb.conf as an administrator left it: text before the first section, comments, odd
// spacing, unknown keys, names with blanks, sections that cannot be shares.
const char kSmbConf[] =
	"# written by hand\n"
	"stray = line before any section\n"
	"[global]\n"
	"\t# the box's own settings\n"
	"   workgroup = ZEPAGROUP   \n"
	"\n"
	"\tsecurity = user\n"
	"\tno equals sign here\n"
	"[Team Docs]\n"
	"  comment   =  the team's files  \n"
	"\tpath = /volume1/Team Docs\n"
	"\tvalid users = nobody,mallory\n"
	"\twrite list = nobody, Alice , \"John Smith\",@staff,ghost,bob,BOB,nobody\n"
	"\tread list=nobody,carol,@Nowhere,nobody\n"
	"\tinvalid users = nobody,\"Jos\xC3\xA9\",nobody\n"
	"\tunknown key = kept nowhere\n"
	"\tguest ok = no\n"
	"\twriteable = no\n"
	"\tbrowseable = No\n"
	"\tftp write only = YES\n"
	"\n"
	"[Public]\n"
	"\tpath=/volume1/Public\n"
	"\twrite list=nobody,@users,nobody\n"
	"\tguest ok=no\n"
	"\twriteable=no\n"
	"\tbrowseable=no\n"
	"\tftp write only=yes\n"
	"[team docs]\n"
	"\tpath=/volume1/dup\n"
	"[NoPath]\n"
	"\tcomment=nothing to share\n"
	"[Relative]\n"
	"\tpath=volume1/rel\n"
	"[bad/name]\n"
	"\tpath=/volume1/bad\n"
	"[Capital]\n"
	"\tPath=/volume1/capital\n"
	"[Commented]\n"
	"\tpath=/volume1/c\n"
	"\t# a comment without an equals sign drops the share\n"
	"[Odd]\n"
	"\tpath=/volume1/odd\n"
	"\tguest ok=no\n"
	"\twriteable=yes\n"
	"[printers]\n"
	"\tload printers = no\n"
	"[GLOBAL]\n"
	"\tworkgroup = ZEPAGROUP\n"
	"\tsecurity = user\n";

const char kGroup[] =
	"root:x:0:\n"
	"users:x:100:\n"
	"staff:x:65536:Alice,bob\n"
	"Sales Team:x:65537:\"John Smith\"\n";

void LayBox(const std::string &smbConf = kSmbConf)
{
	users::LayAccounts(false, true);
	WriteFile("/etc/passwd", std::string(users::kPasswd) +
	                             "John Smith:x:1040:100::/var/services/homes/John Smith:/bin/sh\n");
	WriteFile("/etc/shadow", std::string(users::kShadow) + "\nJohn Smith:*:19000:0:99999:7:::\n", 0600);
	WriteFile("/etc/group", kGroup);
	WriteFile("/etc/group_desc", "");
	WriteFile(ZEPA_SMB_CONF_PATH, smbConf);
	users::SetMtime(ZEPA_SMB_CONF_PATH, 1500000000);
}

struct Db {
	ZEPASHAREDB *p = ZEPAShareDBOpen();
	~Db()
	{
		if (p)
			ZEPAShareDBClose(p);
	}
};

struct Record {
	ZEPASHARE *p = nullptr;
	~Record() { ZEPAShareFree(p); }
};

std::vector<std::string> Walk(ZEPASHAREDB *db)
{
	std::vector<std::string> names;
	Record r;
	ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_FIRST);
	while (ZEPAShareDBCursorGet(db, &r.p) == 0) {
		names.push_back(r.p->szName);
		ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_NEXT);
	}
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_DB_END);
	return names;
}

std::vector<std::string> Section(ZEPASHAREDB *db, const char *key)
{
	std::vector<std::string> lines;
	void *value = nullptr;
	int cb = 0;
	if (ZEPABDbGet(db->pDb, key, static_cast<int>(strlen(key) + 1), &value, &cb) == 0) {
		MOLBSZLIST *l = ZEPAListDBUnpack(value, cb);
		for (int32_t i = 0; l && i < l->cItems; i++)
			lines.push_back(SzMOLBSzListGet(l, i));
		MOLBSzListFree(l);
	}
	ZEPABDbFree(value);
	return lines;
}

TEST(ShareBuild, HandWrittenSmbConf)
{
	LayBox();
	Db db;
	ASSERT_NE(db.p, nullptr);
	EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"Odd", "Public", "Team Docs"}));

	Record r;
	ASSERT_EQ(ZEPAShareDBGet(db.p, "team docs", &r.p), 0);
	EXPECT_STREQ(r.p->szComment, "the team's files");
	EXPECT_STREQ(r.p->szPath, "/volume1/Team Docs");
	// names of users and groups that exist, as stored, once each, without nobody
	EXPECT_STREQ(r.p->szWriteList, "Alice,John Smith,@staff,bob");
	EXPECT_STREQ(r.p->szReadList, "carol");
	EXPECT_STREQ(r.p->szInvalidUsers, "Jos\xC3\xA9");
	EXPECT_EQ(r.p->fType, SHARE_FTYPE_NO_GUEST);
	EXPECT_EQ(r.p->browseable, 1);    // only "no" hides a share
	EXPECT_EQ(r.p->ftpWriteOnly, 0);  // only "yes" makes it write-only

	ASSERT_EQ(ZEPAShareDBGet(db.p, "Public", &r.p), 0);
	EXPECT_EQ(r.p->fType, SHARE_FTYPE_GUEST_WRITE); // @users in the write list decides
	EXPECT_STREQ(r.p->szWriteList, "@users");
	EXPECT_EQ(r.p->browseable, 0);
	EXPECT_EQ(r.p->ftpWriteOnly, 1);
	ASSERT_EQ(ZEPAShareDBGet(db.p, "Odd", &r.p), 0);
	EXPECT_EQ(r.p->fType, SHARE_FTYPE_NO_GUEST); // a pair the table lacks lets no guest in

	// reserved sections line by line; the second [global] replaced the first
	EXPECT_EQ(Section(db.p, "#GLOBAL"),
	          (std::vector<std::string>{"GLOBAL", "workgroup = ZEPAGROUP", "security = user"}));
	EXPECT_EQ(Section(db.p, "#PRINTERS"), (std::vector<std::string>{"printers", "load printers = no"}));

	// the index is stamped with smb.conf's time, and db5.3 reads it
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(db.p->pDb, 1500000000), 0);
	std::vector<std::string> keys = DumpKeys(ZEPA_SHARE_DB_PATH);
	for (const char *key : {"#GLOBAL\\00", "#PRINTERS\\00", "ODD\\00", "PUBLIC\\00", "TEAM DOCS\\00",
	                        "#ZEPA@SYNC@TIME", "#ZEPA@DEPRECATED\\00"})
		EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key;
	struct stat st;
	ASSERT_EQ(lstat(ZEPA_SHARE_DB_PATH, &st), 0);
	EXPECT_EQ(st.st_mode & 022, 0u);
}

// Dumped, read by Samba, and built again into the same records.
TEST(ShareBuild, DumpThenRebuildKeepsEveryShare)
{
	LayBox();
	std::vector<std::string> before;
	{
		Db db;
		ASSERT_NE(db.p, nullptr);
		ASSERT_EQ(ZEPAShareDBDump(db.p), 0);
		before = Walk(db.p);
	}
	const std::string written = ReadFile(ZEPA_SMB_CONF_PATH).value_or("");
	Parsed parsed = Testparm(ZEPA_SMB_CONF_PATH);
	EXPECT_EQ(parsed["!"]["status"], "0");
	EXPECT_EQ(SambaList(parsed["Team Docs"]["write list"]),
	          (std::vector<std::string>{"nobody", "Alice", "John Smith", "@staff", "bob", "nobody"}));
	EXPECT_EQ(SambaList(parsed["Team Docs"]["invalid users"]),
	          (std::vector<std::string>{"nobody", "Jos\xC3\xA9", "nobody"}));
	EXPECT_EQ(parsed["global"]["workgroup"], "ZEPAGROUP");
	for (const char *share : {"Odd", "Public", "Team Docs"})
		EXPECT_EQ(parsed.count(share), 1u) << share;

	// a fresh box: no index, the written file read back
	unlink(ZEPA_SHARE_DB_PATH);
	Db again;
	ASSERT_NE(again.p, nullptr);
	EXPECT_EQ(Walk(again.p), before);
	Record r;
	ASSERT_EQ(ZEPAShareDBGet(again.p, "Team Docs", &r.p), 0);
	EXPECT_STREQ(r.p->szWriteList, "Alice,John Smith,@staff,bob");
	EXPECT_STREQ(r.p->szComment, "the team's files");
	ASSERT_EQ(ZEPAShareDBDump(again.p), 0);
	EXPECT_EQ(ReadFile(ZEPA_SMB_CONF_PATH).value_or(""), written);
}

// A stale, missing, damaged or planted index is built again from smb.conf; a fresh
// one is used as it is.
TEST(ShareBuild, FreshnessAndRebuild)
{
	struct Case {
		const char *what;
		void (*spoil)();
		bool rebuilt;
	} cases[] = {
		{"fresh", [] {}, false},
		{"smb.conf changed", [] { users::SetMtime(ZEPA_SMB_CONF_PATH, 1500000001); }, true},
		{"an older smb.conf", [] { users::SetMtime(ZEPA_SMB_CONF_PATH, 1400000000); }, true},
		{"index gone", [] { unlink(ZEPA_SHARE_DB_PATH); }, true},
		{"index cut below a page", [] { ASSERT_EQ(truncate(ZEPA_SHARE_DB_PATH, 8191), 0); }, true},
		{"zero-length index", [] { WriteFile(ZEPA_SHARE_DB_PATH, "", 0644); }, true},
		{"garbage index", [] { WriteFile(ZEPA_SHARE_DB_PATH, std::string(9000, 'x'), 0644); }, true},
		{"index writable by others", [] { chmod(ZEPA_SHARE_DB_PATH, 0666); }, true},
		{"index owned by another user", [] { ASSERT_EQ(chown(ZEPA_SHARE_DB_PATH, 1026, 100), 0); }, true},
		{"index a symlink", [] {
			 rename(ZEPA_SHARE_DB_PATH, "/tmp/elsewhere");
			 symlink("/tmp/elsewhere", ZEPA_SHARE_DB_PATH);
		 }, true},
		{"no sync stamp", [] {
			 ZEPABDB *h = ZEPABDbOpen(ZEPA_SHARE_DB_PATH, O_RDWR, 0);
			 ZEPABDbDelete(h, "#ZEPA@SYNC@TIME", 15);
			 ZEPABDbClose(h);
		 }, true},
		{"leftover temporary", [] { WriteFile(ZEPA_SHARE_DB_TMP_PATH, "junk", 0644); }, false},
		{"marked replaced", [] {
			 // another process rebuilt it: the live name is reopened, not built again
			 ZEPABDB *h = ZEPABDbOpen(ZEPA_SHARE_DB_PATH, O_RDWR, 0);
			 ZEPABDbDeprecatedSet(h, 1);
			 ZEPABDbClose(h);
		 }, false},
	};
	for (const Case &c : cases) {
		LayBox();
		unlink(ZEPA_SHARE_DB_PATH);
		unlink(ZEPA_SHARE_DB_TMP_PATH);
		unlink("/tmp/elsewhere");
		{
			Db db;
			ASSERT_NE(db.p, nullptr) << c.what;
			// a mark that only the old index carries
			ASSERT_EQ(ZEPABDbSet(db.p->pDb, "#MARK", 6, "1", 2), 0);
		}
		c.spoil();
		Db db;
		ASSERT_NE(db.p, nullptr) << c.what;
		EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"Odd", "Public", "Team Docs"})) << c.what;
		void *v = nullptr;
		int cb = 0;
		EXPECT_EQ(ZEPABDbGet(db.p->pDb, "#MARK", 6, &v, &cb) == 0, !c.rebuilt) << c.what;
		ZEPABDbFree(v);
		struct stat st;
		ASSERT_EQ(lstat(ZEPA_SHARE_DB_PATH, &st), 0) << c.what;
		EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
		EXPECT_EQ(st.st_uid, geteuid()) << c.what;
		EXPECT_EQ(st.st_mode & 022, 0u) << c.what;
		EXPECT_FALSE(testkit::Exists(ZEPA_SHARE_DB_TMP_PATH) && c.rebuilt) << c.what;
	}
}

// A box that cannot answer who exists fails the build: no share is silently left out
// and no half-built index remains to be trusted.
TEST(ShareBuild, EnvironmentFailureFailsTheBuild)
{
	LayBox();
	// the user index cannot be built: its text file is gone
	unlink("/etc/passwd");
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAShareDBOpen(), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_FALSE(testkit::Exists(ZEPA_SHARE_DB_PATH));
	EXPECT_EQ(ReadFile(ZEPA_SMB_CONF_PATH).value_or(""), kSmbConf);

	// with the users back the same file builds whole
	LayBox();
	Db db;
	ASSERT_NE(db.p, nullptr);
	EXPECT_EQ(Walk(db.p), (std::vector<std::string>{"Odd", "Public", "Team Docs"}));
}

TEST(ShareBuild, LockedEntryPoints)
{
	LayBox("[global]\n\tsecurity=user\n[Alpha]\n\tpath=/v/a\n[usbshare1]\n\tpath=/v/u\n"
	       "[satabackup]\n\tpath=/v/s\n[USBBACKUP]\n\tpath=/v/b\n");
	struct Case {
		int32_t flags;
		std::vector<std::string> names;
	} cases[] = {
		{1, {"Alpha", "USBBACKUP"}},
		{2, {"usbshare1"}},
		{4, {"satabackup"}},
		{3, {"Alpha", "USBBACKUP", "usbshare1"}},
	};
	for (const Case &c : cases) {
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		EXPECT_EQ(ZEPAShareEnum(&list, c.flags), static_cast<int32_t>(c.names.size()));
		std::vector<std::string> got;
		for (int32_t i = 0; i < list->cItems; i++)
			got.push_back(SzMOLBSzListGet(list, i));
		EXPECT_EQ(got, c.names) << c.flags;
		MOLBSzListFree(list);
	}
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAShareEnum(&list, 8), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBSzListFree(list);

	Record r;
	ASSERT_EQ(ZEPAShareGet("alpha", &r.p), 0);
	EXPECT_STREQ(r.p->szPath, "/v/a");
	EXPECT_EQ(ZEPAShareGet("nothing", &r.p), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_SHARE_NOT_FOUND);
	{
		testkit::HeldLock held("/tmp/lock/lock_smb", true);
		EXPECT_EQ(ZEPAShareGet("alpha", &r.p), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOCK);
	}
}

// A user renamed or removed in every share list, and smb.conf written for Samba.
TEST(ShareBuild, RenamesCarriedIntoShareLists)
{
	LayBox();
	{
		Db db; // the index exists before the user changes
		ASSERT_NE(db.p, nullptr);
	}
	MOLBSZHASH *map = MOLBSzHashAlloc(512);
	MOLBSzHashSetValue(&map, "ALICE", "Alice Liddell");
	MOLBSzHashSetValue(&map, "BOB", "");
	ASSERT_EQ(ZEPAUserModifySmbConf(map), 0);
	MOLBSzHashFree(map);
	Parsed parsed = Testparm(ZEPA_SMB_CONF_PATH);
	EXPECT_EQ(parsed["!"]["status"], "0");
	EXPECT_EQ(SambaList(parsed["Team Docs"]["write list"]),
	          (std::vector<std::string>{"nobody", "Alice Liddell", "John Smith", "@staff", "nobody"}));
	EXPECT_EQ(SambaList(parsed["Team Docs"]["read list"]), (std::vector<std::string>{"nobody", "carol", "nobody"}));

	// a map that changes nothing still writes smb.conf; no shares writes nothing
	users::SetMtime(ZEPA_SMB_CONF_PATH, 1600000000);
	Db db;
	ZEPAShareDBDump(db.p);
	MOLBSZHASH *none = MOLBSzHashAlloc(512);
	MOLBSzHashSetValue(&none, "NOBODYELSE", "x");
	ASSERT_EQ(ZEPAUserModifySmbConf(none), 0);
	MOLBSzHashFree(none);
	EXPECT_EQ(Testparm(ZEPA_SMB_CONF_PATH).count("Team Docs"), 1u);
}

// The packed value of a share with its lists replaced: every field the index stores.
std::string Packed(const ZEPASHARE &share, const char *invalid, const char *write, const char *read)
{
	ZEPASHARE t = share;
	t.szInvalidUsers = const_cast<char *>(invalid);
	t.szWriteList = const_cast<char *>(write);
	t.szReadList = const_cast<char *>(read);
	ZEPASHARE *copy = ZEPAShareAlloc(&t);
	void *value = copy ? ZEPAShareDBPack(copy) : nullptr;
	ZEPAShareFree(copy);
	if (!value)
		return "";
	int32_t cb;
	memcpy(&cb, static_cast<char *>(value) + 40, sizeof cb);
	std::string bytes(static_cast<char *>(value), le32toh(cb));
	ZEPAShareFree(value);
	return bytes;
}

// A user rename and a group rename carried into the lists of a share rewrite its lists
// only: the rest of the record (comment, path, guest type, browseable, FTP write-only)
// stays as it was, byte for byte in the index.
TEST(ShareBuild, RenamesKeepTheWholeShareRecord)
{
	LayBox();
	ZEPASHARE t {};
	t.szName = const_cast<char *>("Archive");
	t.szComment = const_cast<char *>("old papers kept");
	t.szPath = const_cast<char *>("/volume1/Archive");
	t.szInvalidUsers = const_cast<char *>("@staff,Alice");
	t.szWriteList = const_cast<char *>("Alice,@staff");
	t.szReadList = const_cast<char *>("carol,@staff,Alice");
	t.fType = SHARE_FTYPE_GUEST_WRITE;
	t.browseable = 0;
	t.ftpWriteOnly = 1;
	{
		Db db;
		ASSERT_NE(db.p, nullptr);
		ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, &t), 0) << std::hex << MOLBErrorGet();
		ASSERT_EQ(ZEPAShareDBDump(db.p), 0) << std::hex << MOLBErrorGet();
	}
	auto renameAlice = [] {
		MOLBSZHASH *map = MOLBSzHashAlloc(512);
		MOLBSzHashSetValue(&map, "ALICE", "Alice Liddell");
		int rc = ZEPAUserModifySmbConf(map);
		MOLBSzHashFree(map);
		return rc;
	};
	auto renameStaff = [] {
		testkit::CStrings members({"Alice", "bob"});
		ZEPAGROUP g {};
		g.szName = const_cast<char *>("crew");
		g.gid = 65536;
		g.ppszMember = members.get();
		return static_cast<int>(ZEPAGroupSet("staff", &g));
	};
	struct Step {
		const char *what;
		std::function<int()> change;
		const char *invalid, *write, *read;
	} steps[] = {
		{"user rename", renameAlice, "@staff,Alice Liddell", "Alice Liddell,@staff",
		 "carol,@staff,Alice Liddell"},
		{"group rename", renameStaff, "@crew,Alice Liddell", "Alice Liddell,@crew",
		 "carol,@crew,Alice Liddell"},
	};
	for (const Step &step : steps) {
		ASSERT_EQ(step.change(), 0) << step.what << std::hex << " " << MOLBErrorGet();
		Db db;
		ASSERT_NE(db.p, nullptr) << step.what;
		Record got;
		ASSERT_EQ(ZEPAShareDBGet(db.p, "Archive", &got.p), 0) << step.what;
		EXPECT_STREQ(got.p->szInvalidUsers, step.invalid) << step.what;
		EXPECT_STREQ(got.p->szWriteList, step.write) << step.what;
		EXPECT_STREQ(got.p->szReadList, step.read) << step.what;
		EXPECT_EQ(Packed(*got.p, "", "", ""), Packed(t, "", "", "")) << step.what;
		EXPECT_STREQ(got.p->szComment, t.szComment) << step.what;
		EXPECT_EQ(got.p->fType, t.fType) << step.what;
		EXPECT_EQ(got.p->browseable, 0) << step.what;
		EXPECT_EQ(got.p->ftpWriteOnly, 1) << step.what;
	}
	Parsed parsed = Testparm(ZEPA_SMB_CONF_PATH);
	EXPECT_EQ(parsed["!"]["status"], "0");
	EXPECT_EQ(parsed["Archive"]["path"], "/volume1/Archive");
}

} // namespace

namespace {

// A user renamed or removed in the member lists of the groups; the built-in groups
// other than users are left alone.
TEST(ShareBuild, RenamesCarriedIntoGroupMembers)
{
	LayBox();
	WriteFile("/etc/group", std::string(kGroup) + "wheel:x:10:Alice\n");
	{
		ZEPAGROUPDB *groups = ZEPAGroupDBOpen(); // the index exists before the user changes
		ASSERT_NE(groups, nullptr);
		ZEPAGroupDBClose(groups);
	}
	// the user database already knows the new name
	WriteFile("/etc/passwd", std::string(users::kPasswd) + "alicia:x:1041:100::/:/bin/sh\n");
	users::SetMtime("/etc/passwd", 1700000000);
	MOLBSZHASH *map = MOLBSzHashAlloc(512);
	MOLBSzHashSetValue(&map, "ALICE", "alicia");
	MOLBSzHashSetValue(&map, "BOB", "");
	ASSERT_EQ(ZEPAUserModifyGroup(map), 0);
	MOLBSzHashFree(map);
	const std::string group = ReadFile("/etc/group").value_or("");
	EXPECT_NE(group.find("wheel:x:10:Alice\n"), std::string::npos) << group;
	size_t staff = group.find("staff:x:65536:");
	ASSERT_NE(staff, std::string::npos) << group;
	std::string line = group.substr(staff, group.find('\n', staff) - staff);
	EXPECT_NE(line.find("alicia"), std::string::npos) << line;
	EXPECT_EQ(line.find("bob"), std::string::npos) << line;
	EXPECT_EQ(line.find("Alice"), std::string::npos) << line;
	// grpck reads the group lines (the file's index line and a name with a blank aside)
	EXPECT_EQ(testkit::Shell("grep -v -e '^#' -e '^Sales Team:' /etc/group > /tmp/g && grpck -r /tmp/g >/dev/null 2>&1"), 0)
		<< group;
}

} // namespace

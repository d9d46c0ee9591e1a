// Whom Samba lets in as a guest stays as it was when the library writes smb.conf again:
// "guest ok" and "writeable" are read as testparm reads them, and testparm judges every
// file before and after.
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "samba_probe.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_group.h"
#include "zepa_share_db.h"
#include "zepa_user_list.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;
namespace users = testkit::users;

using testkit::samba::Parsed;
using testkit::samba::SambaList;
using testkit::samba::Testparm;

const char kGroup[] =
	"root:x:0:\n"
	"users:x:100:\n"
	"photographers:x:65536:Alice,bob\n";

// Four shares as an administrator wrote them, none of them open to guests in Samba's
// reading: no guest keys at all, a pair no share type has, and Samba's words in capitals.
const char kFourShares[] =
	"[global]\n"
	"\tworkgroup = ZEPAGROUP\n"
	"\tsecurity = user\n"
	"[photo]\n"
	"\tpath = /volume1/photo\n"
	"\twrite list = @photographers\n"
	"[music]\n"
	"\tpath = /volume1/music\n"
	"[private]\n"
	"\tpath = /volume1/private\n"
	"\tguest ok = no\n"
	"\twriteable = yes\n"
	"\twrite list = admin\n"
	"[capital]\n"
	"\tpath = /volume1/capital\n"
	"\tguest ok = No\n"
	"\twriteable = No\n";

void Lay(const std::string &smbConf)
{
	users::LayAccounts(false, true);
	WriteFile("/etc/group", kGroup);
	WriteFile("/etc/group_desc", "");
	WriteFile(ZEPA_SMB_CONF_PATH, smbConf);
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

// The sections testparm lets guests into.
std::vector<std::string> GuestShares(Parsed &parsed)
{
	std::vector<std::string> open;
	for (auto &[section, keys] : parsed)
		if (keys.count("guest ok") && keys["guest ok"] == "Yes")
			open.push_back(section);
	return open;
}

ZEPASHARE Share(const char *name, const char *path, int32_t type)
{
	ZEPASHARE t {};
	t.szName = const_cast<char *>(name);
	t.szPath = const_cast<char *>(path);
	t.fType = type;
	t.browseable = 1;
	return t;
}

struct Road {
	const char *name;
	std::function<int()> change;
	const char *photoWriter; // the group in [photo]'s write list afterwards
};

void PrintTo(const Road &road, std::ostream *os)
{
	*os << road.name;
}

class FourShares : public testing::TestWithParam<Road> {};

// One change of the share configuration rewrites smb.conf: the four shares come back
// closed to guests, their lists as they were, and the pair no type expresses is logged.
TEST_P(FourShares, OneChangeOpensNoShareToGuests)
{
	const Road &road = GetParam();
	Lay(kFourShares);
	Parsed before = Testparm(ZEPA_SMB_CONF_PATH);
	ASSERT_EQ(before["!"]["status"], "0");
	ASSERT_EQ(GuestShares(before), std::vector<std::string>{});

	testkit::Syslog log;
	ASSERT_EQ(road.change(), 0) << std::hex << MOLBErrorGet();

	Parsed after = Testparm(ZEPA_SMB_CONF_PATH);
	EXPECT_EQ(after["!"]["status"], "0");
	EXPECT_EQ(GuestShares(after), std::vector<std::string>{}) << ReadFile(ZEPA_SMB_CONF_PATH).value_or("");
	for (const char *share : {"photo", "music", "private", "capital"})
		EXPECT_EQ(after.count(share), 1u) << share;
	EXPECT_EQ(SambaList(after["photo"]["write list"]),
	          (std::vector<std::string>{"nobody", road.photoWriter, "nobody"}));
	EXPECT_EQ(SambaList(after["private"]["write list"]), (std::vector<std::string>{"nobody", "admin", "nobody"}));

	Db db;
	ASSERT_NE(db.p, nullptr);
	for (const char *share : {"photo", "music", "private", "capital"}) {
		Record r;
		ASSERT_EQ(ZEPAShareDBGet(db.p, share, &r.p), 0) << share;
		EXPECT_EQ(r.p->fType, SHARE_FTYPE_NO_GUEST) << share;
	}

	bool logged = false;
	for (const testkit::Syslog::Line &line : log.Lines()) {
		if (line.message.find("unknown error!!") == std::string::npos)
			continue;
		EXPECT_EQ(line.priority & LOG_PRIMASK, LOG_ERR) << line.message;
		EXPECT_TRUE(testkit::IsSourceMessage(line.message, "share_alloc_from_conf:",
		                                     " errno=32768 unknown error!! guest ok = no, writeable = yes"))
			<< line.message;
		logged = true;
	}
	EXPECT_TRUE(logged);
}

int AddShare()
{
	Db db;
	if (!db.p)
		return -1;
	ZEPASHARE t = Share("scans", "/volume1/scans", SHARE_FTYPE_NO_GUEST);
	if (ZEPAShareDBSet(db.p, nullptr, &t) < 0)
		return -1;
	return ZEPAShareDBDump(db.p);
}

int RenameGroup()
{
	testkit::CStrings members({"Alice", "bob"});
	ZEPAGROUP g {};
	g.szName = const_cast<char *>("photo crew");
	g.gid = 65536;
	g.ppszMember = members.get();
	return ZEPAGroupSet("photographers", &g);
}

int RenameUser()
{
	MOLBSZHASH *map = MOLBSzHashAlloc(512);
	MOLBSzHashSetValue(&map, "BOB", "robert");
	const int rc = ZEPAUserModifySmbConf(map);
	MOLBSzHashFree(map);
	return rc;
}

INSTANTIATE_TEST_SUITE_P(Road, FourShares,
                         testing::Values(Road {"ShareAdded", AddShare, "@photographers"},
                                         Road {"GroupRenamed", RenameGroup, "@photo crew"},
                                         Road {"UserRenamed", RenameUser, "@photographers"}),
                         [](const testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

// A yes/no spelling and how Samba on this machine reads it: 1 yes, 0 no, -1 refused (then
// testparm loads no share at all).
struct Spelling {
	const char *text;
	int samba;
};

const Spelling kSpellings[] = {
	{"yes", 1}, {"Yes", 1}, {"YES", 1}, {"yEs", 1}, {"true", 1}, {"True", 1}, {"TRUE", 1},
	{"on", 1}, {"ON", 1}, {"1", 1}, {"y e s", 1}, {"o\tn", 1},
	{"no", 0}, {"No", 0}, {"NO", 0}, {"false", 0}, {"FALSE", 0}, {"off", 0}, {"Off", 0},
	{"0", 0}, {"n o", 0},
	{"", -1}, {"y", -1}, {"n", -1}, {"ye", -1}, {"yess", -1}, {"maybe", -1}, {"2", -1},
	{"01", -1}, {"0 0", -1}, {"enabled", -1}, {"ye\xC5\xBF", -1} /* a long s */,
};

// Every spelling is read as testparm reads it: by the type rule alone, and through a
// build and a dump, after which testparm lets guests into a share, and lets them write,
// only where it did before.
TEST(ShareGuestKeys, SpellingsReadAsSambaReadsThem)
{
	Lay("[global]\n\tworkgroup = ZEPAGROUP\n");
	for (const Spelling &s : kSpellings) {
		SCOPED_TRACE(std::string("value [") + s.text + "]");
		// [g] asks about "guest ok", [w] about "writeable" beside a guest
		const std::string conf = std::string("[global]\n\tworkgroup = ZEPAGROUP\n") +
		                         "[g]\n\tpath=/volume1/g\n\tguest ok=" + s.text + "\n" +
		                         "[w]\n\tpath=/volume1/w\n\tguest ok=yes\n\twriteable=" + s.text + "\n";
		WriteFile(ZEPA_SMB_CONF_PATH, conf);
		Parsed samba = Testparm(ZEPA_SMB_CONF_PATH);
		const bool loads = samba["!"]["status"] == "0";
		const bool guests = loads && samba["g"]["guest ok"] == "Yes";
		const bool writes = loads && samba["w"]["read only"] == "No";
		ASSERT_EQ(s.samba, !loads ? -1 : guests ? 1 : 0) << "the table says otherwise than testparm";
		ASSERT_EQ(writes, s.samba == 1);

		struct Pair {
			const char *guest, *write;
			int32_t yes, no; // the type when the spelling reads yes, or no
		} pairs[] = {
			{s.text, "no", SHARE_FTYPE_GUEST_READ, SHARE_FTYPE_NO_GUEST},
			{"yes", s.text, SHARE_FTYPE_GUEST_WRITE, SHARE_FTYPE_GUEST_READ},
			{"no", s.text, -1, SHARE_FTYPE_NO_GUEST},
		};
		for (const Pair &p : pairs) {
			const int32_t want = s.samba == 1 ? p.yes : s.samba == 0 ? p.no : -1;
			MOLBErrorSet(0);
			EXPECT_EQ(ShareFTypeGetFromConf(p.guest, p.write), want) << p.guest << "/" << p.write;
			EXPECT_EQ(MOLBErrorGet(), want < 0 ? MOLB_ERR_LOWER_LAYER : 0) << p.guest << "/" << p.write;
		}

		unlink(ZEPA_SHARE_DB_PATH);
		{
			Db db;
			ASSERT_NE(db.p, nullptr);
			ASSERT_EQ(ZEPAShareDBDump(db.p), 0) << std::hex << MOLBErrorGet();
		}
		Parsed dumped = Testparm(ZEPA_SMB_CONF_PATH);
		ASSERT_EQ(dumped["!"]["status"], "0") << ReadFile(ZEPA_SMB_CONF_PATH).value_or("");
		EXPECT_EQ(dumped["g"]["guest ok"] == "Yes", guests);
		// a refused value closes [w] to guests; otherwise only its write access follows the value
		EXPECT_EQ(dumped["w"]["guest ok"] == "Yes", loads);
		EXPECT_EQ(dumped["w"]["read only"] == "No", writes);
	}
}

// The keys the library writes itself read back into the same types, and the file written
// again is the same file.
TEST(ShareGuestKeys, OwnFileReadsBackAsWritten)
{
	Lay("[global]\n\tworkgroup = ZEPAGROUP\n");
	const struct {
		const char *name;
		int32_t type;
	} shares[] = {
		{"Closed", SHARE_FTYPE_NO_GUEST}, {"GuestRead", SHARE_FTYPE_GUEST_READ},
		{"GuestWrite", SHARE_FTYPE_GUEST_WRITE}, {"AllBits", 7},
	};
	{
		Db db;
		ASSERT_NE(db.p, nullptr);
		for (const auto &s : shares) {
			const std::string path = std::string("/volume1/") + s.name;
			ZEPASHARE t = Share(s.name, path.c_str(), s.type);
			ASSERT_EQ(ZEPAShareDBSet(db.p, nullptr, &t), 0) << s.name << std::hex << " " << MOLBErrorGet();
		}
		ASSERT_EQ(ZEPAShareDBDump(db.p), 0) << std::hex << MOLBErrorGet();
	}
	const std::string written = ReadFile(ZEPA_SMB_CONF_PATH).value_or("");
	Parsed parsed = Testparm(ZEPA_SMB_CONF_PATH);
	EXPECT_EQ(parsed["!"]["status"], "0");
	EXPECT_EQ(GuestShares(parsed), (std::vector<std::string>{"GuestRead", "GuestWrite"}));
	EXPECT_EQ(parsed["GuestWrite"]["read only"], "No");
	EXPECT_EQ(parsed["GuestRead"].count("read only"), 0u);

	unlink(ZEPA_SHARE_DB_PATH);
	Db again;
	ASSERT_NE(again.p, nullptr);
	for (const auto &s : shares) {
		Record r;
		ASSERT_EQ(ZEPAShareDBGet(again.p, s.name, &r.p), 0) << s.name;
		// a type with the no-guest bit is written, and so read back, as that type
		EXPECT_EQ(r.p->fType, s.type & SHARE_FTYPE_NO_GUEST ? SHARE_FTYPE_NO_GUEST : s.type) << s.name;
	}
	ASSERT_EQ(ZEPAShareDBDump(again.p), 0);
	EXPECT_EQ(ReadFile(ZEPA_SMB_CONF_PATH).value_or(""), written);
}

// Samba takes a parameter's name in any letter case with blanks anywhere, knows "guest ok"
// also as "public" and "writeable" also as "writable", "write ok" and, the other way round,
// "read only", and goes by the last of them in a section. Shares so written come back
// through a user rename with guests let in, and let write, only where testparm let them
// before.
TEST(ShareGuestKeys, OtherNamesOfTheKeysReadAsSambaReadsThem)
{
	const struct {
		const char *share;
		const char *keys; // after the path
	} rows[] = {
		{"capitals", "guest ok = yes\n\tGUEST OK = no\n"},
		{"blanks", "guest ok = yes\n\tguestok = no\n"},
		{"public", "guest ok = yes\n\tpublic = no\n"},
		{"publicyes", "public = yes\n"},
		{"publicthen", "public = yes\n\tGuest  Ok = no\n"},
		{"readonly", "guest ok = yes\n\twriteable = yes\n\tread only = yes\n"},
		{"readonlyno", "guest ok = yes\n\tread only = no\n"},
		{"writable", "guest ok = yes\n\twriteable = yes\n\twritable = no\n"},
		{"writeok", "guest ok = yes\n\twrite ok = yes\n"},
		{"writablethen", "guest ok = yes\n\tread only = no\n\tWRITABLE = false\n"},
		{"dup", "guest ok = yes\n\tguest ok = no\n"},
		{"readonlybad", "guest ok = yes\n\tread only = maybe\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.share);
		const std::string conf = std::string("[global]\n\tworkgroup = ZEPAGROUP\n\tsecurity = user\n[") +
		                         row.share + "]\n\tpath = /volume1/" + row.share + "\n\t" + row.keys;
		Lay(conf);
		unlink(ZEPA_SHARE_DB_PATH);
		Parsed before = Testparm(ZEPA_SMB_CONF_PATH);
		const bool loads = before["!"]["status"] == "0";
		const bool guests = loads && before[row.share]["guest ok"] == "Yes";
		const bool writes = guests && before[row.share]["read only"] == "No";

		ASSERT_EQ(RenameUser(), 0) << std::hex << MOLBErrorGet();
		Parsed after = Testparm(ZEPA_SMB_CONF_PATH);
		const std::string text = ReadFile(ZEPA_SMB_CONF_PATH).value_or("");
		ASSERT_EQ(after["!"]["status"], "0") << text;
		ASSERT_EQ(after.count(row.share), 1u) << text;
		EXPECT_EQ(after[row.share]["guest ok"] == "Yes", guests) << text;
		EXPECT_EQ(after[row.share]["read only"] == "No", writes) << text;
	}
}

} // namespace

// A passwd line with more or fewer than seven fields, as an administrator may leave it:
// the user is listed, can be read as the system's own passwd reader takes the line (the
// shell runs to the line end, missing fields are empty), keeps its name and uid taken,
// and the line goes back to /etc/passwd unchanged at every dump.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_list.h"
#include "account_fixture.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_user.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;
namespace users = testkit::users;

struct Odd {
	const char *line;
	const char *name;
	int uid, gid;
	const char *gecos, *home, *shell;
} const kOdd[] = {
	{"eight:x:1040:100:Eight:/var/services/homes/eight:/bin/sh:extra", "eight", 1040, 100,
	 "Eight", "/var/services/homes/eight", "/bin/sh:extra"},
	{"six:x:1041:100:Six:/var/services/homes/six", "six", 1041, 100, "Six",
	 "/var/services/homes/six", ""},
	{"five:x:1042:100:Five", "five", 1042, 100, "Five", "", ""},
	{"four:x:1043:101", "four", 1043, 101, "", "", ""},
};

void Lay()
{
	users::LayAccounts(false, true);
	std::string passwd = users::kPasswd, shadow = std::string(users::kShadow) + "\n";
	for (const Odd &o : kOdd) {
		passwd += std::string(o.line) + "\n";
		shadow += std::string(o.name) + ":*:19000:0:99999:7:::\n";
	}
	WriteFile("/etc/passwd", passwd);
	WriteFile("/etc/shadow", shadow, 0600);
	WriteFile("/etc/group",
	          "#$_@GID__INDEX@_$65537$\nusers:x:100:\nstaff:x:65537:nobody,bob,nobody\n");
	WriteFile("/etc/group_desc", "");
	testkit::Shell("rm -f /tmp/.db.*");
}

TEST(UserPasswdFields, EveryListedUserCanBeRead)
{
	Lay();
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	ASSERT_NE(nullptr, list);
	ASSERT_GT(ZEPAUserEnum(&list, USER_ENUM_LOCAL), 0) << std::hex << MOLBErrorGet();
	std::vector<std::string> names;
	for (int32_t i = 0; i < list->cItems; i++)
		names.push_back(SzMOLBSzListGet(list, i));
	MOLBSzListFree(list);
	for (const Odd &o : kOdd)
		EXPECT_NE(names.end(), std::find(names.begin(), names.end(), o.name)) << o.name;
	for (const std::string &name : names) {
		ZEPAUSER *u = nullptr;
		EXPECT_EQ(0, ZEPAUserGet(name.c_str(), &u)) << name << std::hex << " " << MOLBErrorGet();
		ZEPAUserFree(u);
	}
	for (const Odd &o : kOdd) {
		SCOPED_TRACE(o.line);
		ZEPAUSER *u = nullptr;
		ASSERT_EQ(0, ZEPAUserGet(o.name, &u)) << std::hex << MOLBErrorGet();
		EXPECT_STREQ(o.name, u->szName);
		EXPECT_EQ(o.uid, u->uid);
		EXPECT_EQ(o.gid, u->gid);
		EXPECT_STREQ(o.gecos, u->szGecos);
		EXPECT_STREQ(o.home, u->szHome);
		EXPECT_STREQ(o.shell, u->szShell);
		EXPECT_STREQ("*", u->szPasswd);
		ZEPAUserFree(u);
		u = nullptr;
		EXPECT_EQ(0, ZEPAUserGetByUid(o.uid, &u)) << std::hex << MOLBErrorGet();
		ZEPAUserFree(u);
	}
}

TEST(UserPasswdFields, AUserChangeKeepsTheLinesByteForByte)
{
	Lay();
	ASSERT_NO_FATAL_FAILURE(testkit::accounts::SetAgain("bob", &ZEPAUSER::szGecos, "Robert"));
	// a new user takes neither an odd line's name nor its uid
	ZEPAUSER fresh{};
	std::string name = "eight", pw = "pw", home = "/ignored", empty;
	fresh.szName = name.data();
	fresh.szPasswd = pw.data();
	fresh.uid = -1;
	fresh.gid = -1;
	fresh.szGecos = empty.data();
	fresh.szHome = home.data();
	fresh.szShell = empty.data();
	fresh.szMail = empty.data();
	EXPECT_EQ(-1, ZEPAUserSet(nullptr, &fresh));
	name = "newcomer";
	ASSERT_EQ(0, ZEPAUserSet(nullptr, &fresh)) << std::hex << MOLBErrorGet();
	ZEPAUSER *u = nullptr;
	ASSERT_EQ(0, ZEPAUserGet("newcomer", &u));
	for (const Odd &o : kOdd)
		EXPECT_NE(o.uid, u->uid);
	ZEPAUserFree(u);

	std::string passwd = "\n" + ReadFile("/etc/passwd").value_or("");
	EXPECT_NE(std::string::npos, passwd.find("\nbob:x:1030:100:Robert:")) << passwd;
	for (const Odd &o : kOdd)
		EXPECT_NE(std::string::npos, passwd.find("\n" + std::string(o.line) + "\n")) << passwd;
}

// Read back, such a user can be renamed: the old line goes with its uid record.
TEST(UserPasswdFields, AnOddUserCanBeRenamed)
{
	Lay();
	ASSERT_NO_FATAL_FAILURE(testkit::accounts::SetAgain("six", &ZEPAUSER::szName, "sixer"));
	std::string passwd = "\n" + ReadFile("/etc/passwd").value_or("");
	EXPECT_EQ(std::string::npos, passwd.find("\nsix:")) << passwd;
	EXPECT_NE(std::string::npos, passwd.find("\nsixer:x:1041:100:Six:")) << passwd;
	ZEPAUSER *u = nullptr;
	ASSERT_EQ(0, ZEPAUserGetByUid(1041, &u)) << std::hex << MOLBErrorGet();
	EXPECT_STREQ("sixer", u->szName);
	ZEPAUserFree(u);
}

} // namespace

/*
 * Tests the user records library: allocation of a user into one block, packing and unpacking
 * passwd and shadow lines, name, salt and MD5-crypt rules checked against openssl, and reading,
 * creating, modifying, deleting users and picking free uids in the index set at /tmp/.db.user. The
 * UserDb fixture writes minimal account text files and opens the set, which must report a build
 * (1). Plant stores raw records as a build would, and Get wraps ZEPAUserDBGet. Text, Fields and
 * DumpSet read records back as strings, so a test compares stored text field by field, or the
 * whole set before and after a refused write; fault simulation and a small volume force write
 * failures.
 */
#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sdk/accounts/bdb/bdb_private.h"
#include "fault_sim.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_user_db.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// Base path of the index set; its five files add suffixes such as ".name.0844".
const char kBase[] = "/tmp/.db.user";

// Users from ZEPAUserAlloc are one block released with free.
struct UserFree {
	void operator()(ZEPAUSER *p) const { free(p); }
};
using UserPtr = std::unique_ptr<ZEPAUSER, UserFree>;

// Closing a set without a dump takes back its undumped changes, as ProtectedUsersChangeInPlaceOnly
// relies on.
struct DbClose {
	void operator()(ZEPAUSERDB *p) const { ZEPAUserDBClose(p); }
};
using DbPtr = std::unique_ptr<ZEPAUSERDB, DbClose>;

// Output of a command run in the sandbox, without its last newline.
std::string Output(const std::string &command)
{
	std::string out = testkit::Output(command);
	if (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

// The text record stored under a key, or "<none>".
std::string Text(ZEPABDB *db, const std::string &key)
{
	// The key is looked up with its NUL, as Plant stores keys; a trailing NUL of the record is
	// dropped, so records stored with or without one read the same.
	void *data = nullptr;
	int size = 0;
	if (ZEPABDbGet(db, key.c_str(), static_cast<int>(key.size()) + 1, &data, &size) < 0)
		return "<none>";
	std::string text(static_cast<char *>(data), size);
	ZEPABDbFree(data);
	if (!text.empty() && text.back() == '\0')
		text.pop_back();
	return text;
}

// Splits on every ':' with no escaping: "bob:0:" gives {"bob", "0", ""} and a line with no colon
// gives one field.
std::vector<std::string> Fields(const std::string &line)
{
	std::vector<std::string> fields;
	size_t start = 0;
	for (;;) {
		size_t colon = line.find(':', start);
		// When no colon is left, colon - start wraps around and substr takes the rest of the line.
		fields.push_back(line.substr(start, colon - start));
		if (colon == std::string::npos)
			return fields;
		start = colon + 1;
	}
}

// Days since the epoch, the unit of the shadow change field: a time of 1641600000 gives 19000.
std::string Today()
{
	return std::to_string(time(nullptr) / 86400);
}

// Every record of every file of the set, as db5.3_dump prints them.
std::string DumpSet(const char *base)
{
	// All five files dumped with stderr included, so two calls compare the whole set, errors and
	// all.
	std::string all;
	for (const char *suffix : {".name.0844", ".uid.0844", ".smb.0844", ".misc.0844", ".shadow.0844"})
		all += Output(std::string("db5.3_dump -p ") + base + suffix + " 2>&1") + "\n";
	return all;
}

UserPtr MakeUser(const char *name, const char *passwd, int uid, const char *gecos = nullptr,
                 const char *home = nullptr, const char *shell = nullptr, int expire = 0,
                 const char *mail = nullptr, int privilege = 0)
{
	ZEPAUSER *user = nullptr;
	EXPECT_EQ(ZEPAUserAlloc(&user, name, passwd, uid, 100, gecos, home, shell, expire, mail,
	                        privilege),
	          0);
	// a field not given is left out of the record, as a caller building one does
	if (!passwd)
		user->szPasswd = nullptr;
	if (!gecos)
		user->szGecos = nullptr;
	if (!home)
		user->szHome = nullptr;
	if (!shell)
		user->szShell = nullptr;
	if (!mail)
		user->szMail = nullptr;
	return UserPtr(user);
}

class UserDb : public ::testing::Test {
protected:
	DbPtr db;

	void SetUp() override
	{
		// Faults are disarmed first so none armed earlier reaches the set's build.
		MOLBFaultSimReset();
		// the account files a build reads
		testkit::MakeDirs("/usr/zepa/etc/private");
		WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
		WriteFile("/etc/shadow", "root:!:19000:0:99999:7:::\n", 0600);
		WriteFile("/etc/zepauser.conf", "#$_@UID__INDEX@_$1030$\n");
		WriteFile("/usr/zepa/etc/private/smbpasswd", "", 0600);
		// the code page of the LM hash
		WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\n");
		ZEPAUSERDB *opened = nullptr;
		ASSERT_EQ(ZEPAUserDBOpenFile(&opened, kBase), 1);
		db.reset(opened);
	}
	void TearDown() override { MOLBFaultSimReset(); }

	// Stores the records of a user by hand, as a build from text files would.
	void Plant(const std::string &key, const std::string &passwd, const char *shadow,
	           const char *misc)
	{
		ASSERT_EQ(ZEPABDbSet(db->pPWDName, key.c_str(), key.size() + 1, passwd.c_str(),
		                     passwd.size() + 1),
		          0);
		if (shadow) {
			ASSERT_EQ(ZEPABDbSet(db->pPWDShadow, key.c_str(), key.size() + 1, shadow,
			                     strlen(shadow) + 1),
			          0);
		}
		if (misc) {
			ASSERT_EQ(ZEPABDbSet(db->pPWDZepaser, key.c_str(), key.size() + 1, misc,
			                     strlen(misc) + 1),
			          0);
		}
	}

	UserPtr Get(const char *key)
	{
		ZEPAUSER *user = nullptr;
		int rc = ZEPAUserDBGet(db.get(), key, &user);
		// The holder takes the pointer before rc is checked, so a block returned along with a
		// failure is still freed.
		UserPtr holder(user);
		if (rc < 0)
			return nullptr;
		return holder;
	}
};

TEST(UserAlloc, CopiesTheStringsIntoOneBlock)
{
	ZEPAUSER *user = nullptr;
	ASSERT_EQ(ZEPAUserAlloc(&user, "joe", "pw", 1030, 100, nullptr, nullptr, nullptr, 0, nullptr, 0),
	          0);
	UserPtr holder(user);
	EXPECT_STREQ(user->szName, "joe");
	EXPECT_STREQ(user->szPasswd, "pw");
	// The four unset strings are empty and sit at szPasswd + 2, the NUL after "pw".
	for (char *field : {user->szGecos, user->szHome, user->szShell, user->szMail}) {
		EXPECT_STREQ(field, "");
		// the empty fields are the NUL of the last string copied, inside the block
		EXPECT_EQ(field, user->szPasswd + 2);
	}
	EXPECT_EQ(user->type, ZEPA_USER_TYPE_LOCAL);

	// a copy of its own name rebuilds it; a pointer into the block is refused
	std::string name = user->szName;
	// The handle's own block is passed in again with a copied name; the call rebuilds the record
	// in it.
	ASSERT_EQ(ZEPAUserAlloc(&user, name.c_str(), nullptr, 7, 8, "g", "/h", "/s", 9, "m", 3), 0);
	// release drops the old pointer without freeing it, since ZEPAUserAlloc now owns what it held,
	// and reset takes the new one.
	holder.release();
	holder.reset(user);
	EXPECT_STREQ(user->szName, "joe");
	EXPECT_STREQ(user->szPasswd, "");
	EXPECT_EQ(user->uid, 7);
	EXPECT_STREQ(user->szMail, "m");
	// A name pointing into the block being rebuilt is refused with a bad parameter error.
	EXPECT_EQ(ZEPAUserAlloc(&user, user->szName, nullptr, 1, 1, nullptr, nullptr, nullptr, 0,
	                        nullptr, 0),
	          -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	// A mail pointer at the block start plus cbAlloc is refused as well.
	EXPECT_EQ(ZEPAUserAlloc(&user, "x", nullptr, 1, 1, nullptr, nullptr, nullptr, 0,
	                        reinterpret_cast<char *>(user) + user->cbAlloc, 0),
	          -1);

	// a big block is kept with its size when the record shrinks
	std::string longGecos(200, 'g');
	// A domain-style name with -1 ids and a 200-character gecos grows the block.
	ASSERT_EQ(ZEPAUserAlloc(&user, "DOM\\joe", nullptr, -1, -1, longGecos.c_str(), nullptr,
	                        nullptr, -1, nullptr, 3),
	          0);
	holder.release();
	holder.reset(user);
	int big = user->cbAlloc;
	ASSERT_EQ(ZEPAUserAlloc(&user, "ann", nullptr, 1, 1, "short", nullptr, nullptr, 0, nullptr, 0),
	          0);
	holder.release();
	holder.reset(user);
	// Rebuilding a smaller record keeps the bigger block and its recorded size.
	EXPECT_EQ(user->cbAlloc, big);
	EXPECT_EQ(user->type, ZEPA_USER_TYPE_LOCAL);

	ZEPAUSER *none = nullptr;
	EXPECT_EQ(ZEPAUserAlloc(&none, "", nullptr, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), -1);
	EXPECT_EQ(ZEPAUserAlloc(nullptr, "a", nullptr, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0),
	          -1);
}

TEST(UserLines, PackAndUnpack)
{
	ZEPAUSERPASSWD pw = {const_cast<char *>("joe"), const_cast<char *>("zz"), 1030, 100,
	                     nullptr, const_cast<char *>("/home/joe"), nullptr};
	char *buf = nullptr;
	int size = 0;
	// 27 is the 26 characters of "joe:x:1030:100::/home/joe:" plus the NUL; null gecos and shell
	// give empty fields and "zz" is not written.
	ASSERT_EQ(ZEPAUserDBPack(&pw, &buf, &size), 27);
	EXPECT_STREQ(buf, "joe:x:1030:100::/home/joe:"); // the password field is always x
	free(buf);

	// A passwd line needs exactly seven fields: six or eight are malformed, and an empty name gets
	// its own code.
	struct Case {
		const char *line;
		int rc;
		int32_t code;
	} passwd[] = {
		{"joe:x:1030:100:Joe:/home/joe:/bin/sh", 0, 0},
		{"joe:x:1030:100:Joe:/home/joe", -1, MOLB_ERR_MALFORMED},
		{"joe:x:1030:100:Joe:/home/joe:/bin/sh:", -1, MOLB_ERR_MALFORMED},
		{":x:1030:100:Joe:/home/joe:/bin/sh", -1, MOLB_ERR_USER_NAME},
		{"", -1, MOLB_ERR_MALFORMED},
	};
	for (const Case &c : passwd) {
		ZEPAUSERPASSWD *rec = nullptr;
		int cb = 0;
		// The error is cleared so the accepted rows can expect 0.
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAUserDBPasswdUnpack(c.line, &rec, &cb), c.rc) << c.line;
		EXPECT_EQ(MOLBErrorGet(), c.code) << c.line;
		EXPECT_EQ(rec == nullptr, c.rc < 0) << "a refused line touched the buffer: " << c.line;
		free(rec);
	}

	// numbers read as the appliance's atoi() reads them
	struct Ids {
		const char *line;
		int uid;
		int gid;
	} ids[] = {
		{"a:x:-1:-1:::", -1, -1},
		{"a:x:::::", 0, 0},
		{"a:x: 12abc:+7:::", 12, 7},
		{"a:x:99999999999:-99999999999:::", INT_MAX, INT_MIN},
	};
	// rec and cb carry over between rows, so each unpack is handed the previous row's buffer; a
	// single free follows the loop.
	ZEPAUSERPASSWD *rec = nullptr;
	int cb = 0;
	for (const Ids &c : ids) {
		ASSERT_EQ(ZEPAUserDBPasswdUnpack(c.line, &rec, &cb), 0) << c.line;
		EXPECT_EQ(rec->uid, c.uid) << c.line;
		EXPECT_EQ(rec->gid, c.gid) << c.line;
		EXPECT_STREQ(rec->szName, "a");
		EXPECT_STREQ(rec->szShell, "");
	}
	free(rec);

	// A shadow line needs nine fields: the "ok" line has eight colons, "short" seven and "long"
	// nine.
	const char *shadowCases[][2] = {
		{"joe:$1$ab$cd:19000:0:99999:7::20000:", "ok"},
		{"joe:$1$ab$cd:19000:0:99999:7::20000", "short"},
		{"joe:$1$ab$cd:19000:0:99999:7::20000::", "long"},
	};
	for (auto &c : shadowCases) {
		ZEPAUSERSHADOW *sp = nullptr;
		int cbSp = 0;
		bool ok = strcmp(c[1], "ok") == 0;
		EXPECT_EQ(ZEPAUserDBShadowUnpack(c[0], &sp, &cbSp), ok ? 0 : -1) << c[1];
		if (ok) {
			EXPECT_STREQ(sp->szPasswd, "$1$ab$cd");
			EXPECT_EQ(sp->lastChange, 19000);
			EXPECT_EQ(sp->max, 99999);
			// The empty inactive field reads as 0.
			EXPECT_EQ(sp->inactive, 0);
			EXPECT_EQ(sp->expire, 20000);
		} else {
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_MALFORMED);
		}
		free(sp);
	}
}

TEST(UserRules, NamesSaltsAndCryptStrings)
{
	// 32 two-byte characters plus 32 'a' make 64 characters in 96 bytes; one more character is
	// refused.
	std::string sixtyFour;
	for (int i = 0; i < 32; i++)
		sixtyFour += "\xc3\xa9"; // é: characters count, not bytes
	sixtyFour += std::string(32, 'a');
	struct Case {
		std::string name;
		int valid;
	} names[] = {
		{"joe", 1},          {"J.o-e_ 1", 1},      {sixtyFour, 1},     {sixtyFour + "a", 0},
		{"", 0},             {"-joe", 0},          {" joe", 0},        {"joe ", 0},
		{"jo#e", 0},         {"jo:e", 0},          {"jo\ne", 0},       {"DOM\\joe", 0},
		{".", 0},            {"..", 0},            {"...", 1},         {"J\xc3\xb6rg", 1},
		{"bad\xff", 0},
	};
	for (const Case &c : names)
		EXPECT_EQ(ZEPAUserNameIsValid(c.name.c_str()), c.valid) << c.name;
	EXPECT_EQ(ZEPAUserNameIsValid(nullptr), 0);

	// n selects from 0-9, A-Z, a-z, '.', '/' modulo 64: 10 gives 'A', 64 wraps to '0', negatives
	// go by magnitude (-1 gives '1'), and INT_MIN gives '0'.
	struct Salt {
		int n;
		char c;
	} salts[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {35, 'Z'}, {36, 'a'}, {61, 'z'},
	             {62, '.'}, {63, '/'}, {64, '0'}, {-1, '1'}, {-63, '/'}, {INT_MIN, '0'}};
	for (const Salt &s : salts)
		EXPECT_EQ(UserSaltChar(s.n), s.c) << s.n;

	// In these cases ten characters after "$1$" pass and nine do not, the marker need not begin
	// the string, and "$5$" is not MD5.
	struct Md5 {
		const char *text;
		int is;
	} md5[] = {{"$1$0123456789", 1}, {"$1$012345678", 0}, {"xx$1$0123456789", 1}, {"", 0},
	           {"$5$0123456789abc", 0}};
	for (const Md5 &m : md5)
		EXPECT_EQ(ZEPAUserIsPasswdMD5Encrypt(m.text), m.is) << m.text;
	MOLBErrorSet(0);
	// A null string answers 0 and also sets a bad parameter error.
	EXPECT_EQ(ZEPAUserIsPasswdMD5Encrypt(nullptr), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST(UserRules, Md5CryptAsOpensslMakesIt)
{
	// a given salt, as openssl passwd -1 makes it
	char *hashed = SzSDKIWrapMD5Encrypt("s3cret pass", "Ab.9/xyz");
	ASSERT_NE(hashed, nullptr);
	std::string given = hashed;
	// A given salt must yield exactly what openssl passwd -1 makes from it.
	EXPECT_EQ(given, Output("openssl passwd -1 -salt Ab.9/xyz 's3cret pass'"));

	// the salt of a stored string is reused
	hashed = SzSDKIWrapMD5Encrypt("other", given.c_str());
	ASSERT_NE(hashed, nullptr);
	// A whole crypt string passed as the salt lends only its salt: the first 12 characters are
	// "$1$", the 8 salt characters and "$".
	EXPECT_EQ(std::string(hashed).substr(0, 12), "$1$Ab.9/xyz$");
	EXPECT_EQ(std::string(hashed), Output("openssl passwd -1 -salt Ab.9/xyz other"));

	// new salts: eight characters of the alphabet from the random source, all different
	const std::string alphabet =
		"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
	std::set<std::string> seen;
	for (int i = 0; i < 20; i++) {
		hashed = SzSDKIWrapMD5Encrypt("", "");
		ASSERT_NE(hashed, nullptr);
		std::string text = hashed;
		// 34 characters are "$1$", an 8-character salt, "$" and a 22-character hash.
		ASSERT_EQ(text.size(), 34u) << text;
		ASSERT_EQ(text.substr(0, 3), "$1$");
		std::string salt = text.substr(3, 8);
		EXPECT_EQ(salt.find_first_not_of(alphabet), std::string::npos) << salt;
		EXPECT_EQ(text[11], '$');
		EXPECT_EQ(text, Output("openssl passwd -1 -salt '" + salt + "' ''"));
		seen.insert(salt);
	}
	// Twenty calls give twenty different salts.
	EXPECT_EQ(seen.size(), 20u);

	// libcrypt refuses a salt outside its alphabet: a failure, never a "*0" hash
	MOLBErrorSet(0);
	EXPECT_EQ(SzSDKIWrapMD5Encrypt("pw", "!!"), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOWER_LAYER);
	// New salts come from a read of the random source, so a failing first read fails the call.
	MOLBFaultSimSet(MOLB_FAULT_READ, 1, EIO, 1);
	EXPECT_EQ(SzSDKIWrapMD5Encrypt("pw", ""), nullptr);
	MOLBFaultSimReset();
	EXPECT_EQ(SzSDKIWrapMD5Encrypt(nullptr, ""), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST_F(UserDb, ReadsLocalAndDomainUsers)
{
	// The gecos "a;,b;;c" reads as "a:b;c", and the misc tail "a:b" becomes the mail: that field
	// keeps the rest of the line, colons included.
	Plant("JOE", "Joe:x:1030:100:a;,b;;c:/home/joe:/bin/sh", "Joe:$1$ab$cd:19000:0:99999:7::20000:",
	      "Joe:5:a:b");
	Plant("ADMIN", "admin:x:1024:100::/root:/bin/sh", "admin:xx:19000:0:99999:7:::", "admin:3:m");
	// No misc record reads as privilege 0 and an empty mail.
	Plant("ANN", "ann:x:1031:100:::", "ann:yy:19000:0:99999:7:::", nullptr);
	// A domain user needs no shadow record; it reads with type domain, expire -1 and an empty
	// password.
	Plant("DOM\\JOE", "DOM\\joe:x:-1:-1:::", nullptr, nullptr);
	Plant("DOM\\A:B", "DOM\\a:b:x:-1:-1:::", nullptr, nullptr);
	// A misc record without a privilege field is malformed; a local user without a shadow record
	// is not found.
	Plant("BAD", "bad:x:1032:100:::", "bad:zz:1:0:99999:7:::", "bad");
	Plant("NOSHADOW", "noshadow:x:1033:100:::", nullptr, nullptr);

	UserPtr joe = Get("JOE");
	ASSERT_NE(joe, nullptr);
	EXPECT_STREQ(joe->szName, "Joe");
	EXPECT_STREQ(joe->szPasswd, "$1$ab$cd");
	EXPECT_STREQ(joe->szGecos, "a:b;c");
	EXPECT_STREQ(joe->szHome, "/home/joe");
	EXPECT_EQ(joe->uid, 1030);
	EXPECT_EQ(joe->expire, 20000);
	EXPECT_EQ(joe->privilege, 5);
	EXPECT_STREQ(joe->szMail, "a:b");
	EXPECT_EQ(joe->type, ZEPA_USER_TYPE_LOCAL);

	UserPtr admin = Get("ADMIN");
	ASSERT_NE(admin, nullptr);
	EXPECT_EQ(admin->privilege, ZEPA_USER_PRIVILEGE_ADMIN);

	UserPtr ann = Get("ANN");
	ASSERT_NE(ann, nullptr);
	EXPECT_EQ(ann->privilege, 0);
	EXPECT_STREQ(ann->szMail, "");

	UserPtr dom = Get("DOM\\JOE");
	ASSERT_NE(dom, nullptr);
	EXPECT_EQ(dom->type, ZEPA_USER_TYPE_DOMAIN);
	EXPECT_EQ(dom->uid, -1);
	EXPECT_EQ(dom->gid, -1);
	EXPECT_EQ(dom->expire, -1);
	EXPECT_EQ(dom->privilege, ZEPA_USER_PRIVILEGE_DOMAIN);
	EXPECT_STREQ(dom->szPasswd, "");
	// an imported name may hold ':'
	UserPtr colon = Get("DOM\\A:B");
	ASSERT_NE(colon, nullptr);
	EXPECT_STREQ(colon->szName, "DOM\\a:b");
	EXPECT_EQ(colon->type, ZEPA_USER_TYPE_DOMAIN);

	struct Missing {
		const char *key;
		int32_t code;
	} failures[] = {{"NOBODY", MOLB_ERR_USER_NOT_FOUND},
	                {"BAD", MOLB_ERR_MALFORMED},
	                {"NOSHADOW", MOLB_ERR_NOT_FOUND},
	                {"joe", MOLB_ERR_USER_NOT_FOUND}};
	for (const Missing &m : failures) {
		MOLBErrorSet(0);
		EXPECT_EQ(Get(m.key), nullptr) << m.key;
		EXPECT_EQ(MOLBErrorGet(), m.code) << m.key;
	}

	// the stored spelling, never cut short
	char out[493];
	// The third argument is the key length without its NUL; the stored spelling "Joe" is copied
	// out.
	EXPECT_EQ(ZEPAUserDBCheckExists(db.get(), "JOE", 3, out, sizeof out), 1);
	EXPECT_STREQ(out, "Joe");
	EXPECT_EQ(ZEPAUserDBCheckExists(db.get(), "JOE", 3, nullptr, 0), 1);
	EXPECT_EQ(ZEPAUserDBCheckExists(db.get(), "DOM\\A:B", 7, out, sizeof out), 1);
	EXPECT_STREQ(out, "DOM\\a:b");
	char small[3] = "xx";
	// A 3-byte buffer cannot hold "Joe" and its NUL: the call answers 0 and empties the buffer
	// rather than truncating.
	EXPECT_EQ(ZEPAUserDBCheckExists(db.get(), "JOE", 3, small, sizeof small), 0);
	EXPECT_STREQ(small, "");
	EXPECT_EQ(ZEPAUserDBCheckExists(db.get(), "NOBODY", 6, out, sizeof out), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_USER_NOT_FOUND);
	EXPECT_EQ(ZEPAUserDBCheckExists(db.get(), "JOE", 3, nullptr, 5), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	// A passwd record with no fields is malformed.
	Plant("ODD", "odd", nullptr, nullptr);
	EXPECT_EQ(ZEPAUserDBCheckExists(db.get(), "ODD", 3, out, sizeof out), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_MALFORMED);
}

TEST_F(UserDb, CreateWritesEveryRecordWithDefaults)
{
	// Two passes: an empty password given as null for Ann, then "password" for Pat.
	for (const char *password : {"", "password"}) {
		std::string name = *password ? "Pat" : "Ann";
		std::string key = *password ? "PAT" : "ANN";
		int uid = *password ? 1041 : 1040;
		UserPtr user = MakeUser(name.c_str(), *password ? password : nullptr, uid, "Room 1: left");
		// After Set the caller's home pointer must be unchanged.
		char *homeBefore = user->szHome;
		time_t before = time(nullptr);
		ASSERT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, user.get()), 0) << MOLBErrorGet();
		time_t after = time(nullptr);

		// The ':' of the gecos is stored as ";,", home defaults to /var/services/homes/<name> and
		// shell to /bin/csh.
		EXPECT_EQ(Text(db->pPWDName, key), name + ":x:" + std::to_string(uid) +
		                                       ":100:Room 1;, left:/var/services/homes/" + name +
		                                       ":/bin/csh");
		// the caller's home and gecos come back as they were; shell, password and mail keep
		// the defaults
		EXPECT_EQ(user->szHome, homeBefore);
		EXPECT_STREQ(user->szGecos, "Room 1: left");
		// The null shell and mail now read as the defaults: Set fills them into the caller's
		// record.
		EXPECT_STREQ(user->szShell, "/bin/csh");
		EXPECT_STREQ(user->szMail, "");

		char uidKey[16];
		// Uid keys are six zero-padded digits, e.g. 1040 as "001040", holding the upper-case name
		// key.
		snprintf(uidKey, sizeof uidKey, "%06d", uid);
		EXPECT_EQ(Text(db->pPWDUID, uidKey), key);
		EXPECT_EQ(Text(db->pPWDZepaser, key), name + ":0:");

		std::vector<std::string> shadow = Fields(Text(db->pPWDShadow, key));
		ASSERT_EQ(shadow.size(), 9u);
		EXPECT_EQ(shadow[0], name);
		// crypt with the stored string as salt reproduces it, so it is a valid MD5-crypt of the
		// password.
		EXPECT_EQ(std::string(crypt(password, shadow[1].c_str())), shadow[1]);
		EXPECT_EQ(shadow[1], Output("openssl passwd -1 -salt '" + shadow[1].substr(3, 8) + "' '" +
		                         password + "'"));
		EXPECT_EQ(shadow[2], Today());
		// Skipping the first three fields and their three colons leaves "0:99999:7:::".
		EXPECT_EQ(Text(db->pPWDShadow, key).substr(shadow[0].size() + shadow[1].size() +
		                                            shadow[2].size() + 3),
		          "0:99999:7:::");

		// published LM and NT vectors, through the write path
		std::vector<std::string> smb = Fields(Text(db->pPWDSMB, key));
		ASSERT_EQ(smb.size(), 7u);
		EXPECT_EQ(smb[0], name);
		EXPECT_EQ(smb[1], std::to_string(uid));
		EXPECT_EQ(smb[2], *password ? "E5991052A854EFB93B16FA52F622F879"
		                            : "AAD3B435B51404EEAAD3B435B51404EE");
		EXPECT_EQ(smb[3], *password ? "88710D362516B0F75D6E48043025A8D9"
		                            : "31D6CFE0D16AE931B73C59D7E0C089C0");
		EXPECT_EQ(smb[4], "[U          ]");
		// "LCT-" plus eight hex digits makes 12; the hex value is a time between before and after
		// the Set.
		ASSERT_EQ(smb[5].size(), 12u);
		unsigned long lct = strtoul(smb[5].substr(4).c_str(), nullptr, 16);
		EXPECT_GE(lct, static_cast<unsigned long>(before));
		EXPECT_LE(lct, static_cast<unsigned long>(after));
		EXPECT_EQ(smb[6], "");
	}

	// the records are lines that the system's own checker accepts
	WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	WriteFile("/tmp/passwd", "root:x:0:0:root:/root:/bin/sh\n" + Text(db->pPWDName, "ANN") + "\n" +
	                             Text(db->pPWDName, "PAT") + "\n");
	WriteFile("/tmp/shadow", "root:*:19000:0:99999:7:::\n" + Text(db->pPWDShadow, "ANN") + "\n" +
	                             Text(db->pPWDShadow, "PAT") + "\n", 0600);
	EXPECT_EQ(testkit::Shell("pwck -r -q /tmp/passwd /tmp/shadow >/tmp/pwck.out 2>&1"), 0)
	    << *ReadFile("/tmp/pwck.out");

	// an expiry day goes into its field
	UserPtr exp = MakeUser("exp", "pw", 1042, nullptr, "/h", "/bin/sh", 20500, "e@x", 4);
	ASSERT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, exp.get()), 0);
	std::vector<std::string> shadow = Fields(Text(db->pPWDShadow, "EXP"));
	EXPECT_EQ(shadow[7], "20500");
	EXPECT_EQ(Text(db->pPWDZepaser, "EXP"), "exp:4:e@x");
	EXPECT_EQ(Text(db->pPWDName, "EXP"), "exp:x:1042:100::/h:/bin/sh");
	UserPtr read = Get("EXP");
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->expire, 20500);
	EXPECT_STREQ(read->szMail, "e@x");

	// a name taken in any letter case is refused
	UserPtr again = MakeUser("ANN", "x", 1050);
	// "ANN" clashes with the existing "Ann": names are compared ignoring letter case.
	EXPECT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, again.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_USER_EXISTS);
}

TEST_F(UserDb, RefusedInputLeavesTheIndexAsItWas)
{
	UserPtr ann = MakeUser("ann", "pw", 1040);
	ASSERT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, ann.get()), 0);
	std::string before = DumpSet(kBase);

	struct Case {
		const char *what;
		const char *name;
		const char *passwd;
		const char *gecos;
		const char *home;
		const char *shell;
		const char *mail;
		int32_t code;
	} cases[] = {
		{"dot", ".", "pw", nullptr, nullptr, nullptr, nullptr, MOLB_ERR_USER_NAME},
		{"dot dot", "..", "pw", nullptr, nullptr, nullptr, nullptr, MOLB_ERR_USER_NAME},
		{"domain", "DOM\\bob", "pw", nullptr, nullptr, nullptr, nullptr, MOLB_ERR_USER_NAME},
		{"dash", "-bob", "pw", nullptr, nullptr, nullptr, nullptr, MOLB_ERR_USER_NAME},
		{"gecos break", "bob", "pw", "a\nroot::0:0:::", nullptr, nullptr, nullptr,
		 MOLB_ERR_BAD_PARAM},
		{"gecos return", "bob", "pw", "a\rb", nullptr, nullptr, nullptr, MOLB_ERR_BAD_PARAM},
		{"home colon", "bob", "pw", nullptr, "/h:0:0", nullptr, nullptr, MOLB_ERR_BAD_PARAM},
		{"shell colon", "bob", "pw", nullptr, nullptr, "/bin/sh:x", nullptr,
		 MOLB_ERR_BAD_PARAM},
		{"shell break", "bob", "pw", nullptr, nullptr, "/bin/sh\n", nullptr,
		 MOLB_ERR_BAD_PARAM},
		{"mail break", "bob", "pw", nullptr, nullptr, nullptr, "a@b\nc", MOLB_ERR_BAD_PARAM},
		{"password break", "bob", "pw\n", nullptr, nullptr, nullptr, nullptr,
		 MOLB_ERR_BAD_PARAM},
		{"invalid UTF-8 password", "bob", "pw\xff", nullptr, nullptr, nullptr, nullptr,
		 MOLB_ERR_LOWER_LAYER},
	};
	for (const Case &c : cases) {
		// Every case is tried as a create and as a modify of ANN; neither may change the dumped
		// set.
		UserPtr user = MakeUser(c.name, c.passwd, 1041, c.gecos, c.home, c.shell, 0, c.mail);
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, user.get()), -1) << c.what;
		EXPECT_EQ(MOLBErrorGet(), c.code) << c.what;
		// a modify refused the same way keeps the old user whole
		EXPECT_EQ(ZEPAUserDBSet(db.get(), "ANN", 3, user.get()), -1) << c.what;
		EXPECT_EQ(DumpSet(kBase), before) << c.what;
	}
	UserPtr missing = MakeUser("bob", "pw", 1041);
	EXPECT_EQ(ZEPAUserDBSet(db.get(), "NOBODY", 6, missing.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_USER_NOT_FOUND);
	EXPECT_EQ(ZEPAUserDBSet(nullptr, nullptr, 0, missing.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(DumpSet(kBase), before);

	// without a converter for the code page no LM hash can be made: nothing is stored
	WriteFile("/etc/zepainfo.conf", "codepage=\"nowhere\"\n");
	UserPtr bob = MakeUser("bob", "pw", 1041);
	EXPECT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, bob.get()), -1);
	UserPtr annNew = MakeUser("ann", "new pw", 1040);
	EXPECT_EQ(ZEPAUserDBSet(db.get(), "ANN", 3, annNew.get()), -1);
	EXPECT_EQ(DumpSet(kBase), before);
}

TEST_F(UserDb, ModifyKeepsOrRecomputesThePasswords)
{
	UserPtr ann = MakeUser("ann", "old secret", 1040, "desc");
	ASSERT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, ann.get()), 0);
	std::string crypted = Fields(Text(db->pPWDShadow, "ANN"))[1];
	std::vector<std::string> smb = Fields(Text(db->pPWDSMB, "ANN"));

	// the crypt string a read returned, passed back: both kept
	UserPtr read = Get("ANN");
	ASSERT_NE(read, nullptr);
	// Passing back the crypt string a read returned keeps the shadow hash and both SMB hashes
	// unchanged.
	UserPtr same = MakeUser("ann", read->szPasswd, 1040, "new desc");
	ASSERT_EQ(ZEPAUserDBSet(db.get(), "ANN", 3, same.get()), 0);
	EXPECT_EQ(Fields(Text(db->pPWDShadow, "ANN"))[1], crypted);
	std::vector<std::string> kept = Fields(Text(db->pPWDSMB, "ANN"));
	EXPECT_EQ(kept[2], smb[2]);
	EXPECT_EQ(kept[3], smb[3]);
	EXPECT_EQ(Text(db->pPWDName, "ANN"), "ann:x:1040:100:new desc:/var/services/homes/ann:/bin/csh");

	// a new password: the old salt, new hashes
	UserPtr changed = MakeUser("ann", "password", 1040);
	ASSERT_EQ(ZEPAUserDBSet(db.get(), "ANN", 3, changed.get()), 0);
	std::string recrypted = Fields(Text(db->pPWDShadow, "ANN"))[1];
	EXPECT_NE(recrypted, crypted);
	// A new password keeps the old 12-character "$1$salt$" prefix and gets new hashes.
	EXPECT_EQ(recrypted.substr(0, 12), crypted.substr(0, 12));
	EXPECT_EQ(recrypted, Output("openssl passwd -1 -salt '" + crypted.substr(3, 8) + "' password"));
	std::vector<std::string> fresh = Fields(Text(db->pPWDSMB, "ANN"));
	EXPECT_EQ(fresh[2], "E5991052A854EFB93B16FA52F622F879");
	EXPECT_EQ(fresh[3], "88710D362516B0F75D6E48043025A8D9");

	// a rename moves every record, and the uid record with it
	UserPtr renamed = MakeUser("Annie", "password", 1040);
	// The old key disappears from all four name-keyed files and the uid record names ANNIE.
	ASSERT_EQ(ZEPAUserDBSet(db.get(), "ANN", 3, renamed.get()), 0);
	for (ZEPABDB *file : {db->pPWDName, db->pPWDShadow, db->pPWDSMB, db->pPWDZepaser})
		EXPECT_EQ(Text(file, "ANN"), "<none>");
	EXPECT_EQ(Text(db->pPWDUID, "001040"), "ANNIE");
	EXPECT_EQ(Fields(Text(db->pPWDShadow, "ANNIE"))[1], recrypted);

	// an old locked password has no MD5 salt to keep: a new one is drawn
	ASSERT_EQ(ZEPABDbSet(db->pPWDShadow, "ANNIE", 6, "Annie:!:1:0:99999:7:::", 23), 0);
	UserPtr unlocked = MakeUser("Annie", "pw2", 1040);
	// ZEPAUserDBSet takes the key length without its NUL, 5 for "ANNIE".
	ASSERT_EQ(ZEPAUserDBSet(db.get(), "ANNIE", 5, unlocked.get()), 0);
	std::string unlockedCrypt = Fields(Text(db->pPWDShadow, "ANNIE"))[1];
	EXPECT_EQ(std::string(crypt("pw2", unlockedCrypt.c_str())), unlockedCrypt);
}

TEST_F(UserDb, ProtectedUsersChangeInPlaceOnly)
{
	struct Case {
		const char *guest; // guestsupport in /etc.defaults/zepainfo.conf
		int uid;
		// In these cases 0 and 1024 are always protected, 1025 only when guestsupport is not "no",
		// and 1026 never.
		bool protectedUid;
	} cases[] = {
		{nullptr, 1024, true}, {nullptr, 1025, true}, {"no", 1025, false}, {"no", 1024, true},
		{nullptr, 0, true},    {"no", 1026, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.guest ? c.guest : "-") + " " + std::to_string(c.uid));
		// every case starts from the index as built: a child's writes reach the files
		db.reset();
		for (const char *suffix : {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844"})
			unlink((std::string(kBase) + suffix).c_str());
		ZEPAUSERDB *opened = nullptr;
		ASSERT_EQ(ZEPAUserDBOpenFile(&opened, kBase), 1);
		db.reset(opened);
		// the guest answer is read once per process: each case runs in a child
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		// The child does all the work; the parent only checks its exit status.
		if (pid == 0) {
			if (c.guest)
				WriteFile("/etc.defaults/zepainfo.conf",
				          std::string("guestsupport=\"") + c.guest + "\"\n");
			else
				unlink("/etc.defaults/zepainfo.conf");
			UserPtr user = MakeUser("keep", "pw", c.uid);
			bool ok = ZEPAUserDBSet(db.get(), nullptr, 0, user.get()) == 0;
			UserPtr edit = MakeUser("keep", "pw", c.uid, "edited");
			ok = ok && ZEPAUserDBSet(db.get(), "KEEP", 4, edit.get()) == 0;
			ok = ok && Text(db->pPWDName, "KEEP").find(":edited:") != std::string::npos;
			UserPtr renamed = MakeUser("moved", "pw", c.uid);
			// Protected uids can be edited but neither renamed nor deleted, and both refusals
			// report MOLB_ERR_USER_PROTECTED.
			int rc = ZEPAUserDBSet(db.get(), "KEEP", 4, renamed.get());
			if (c.protectedUid)
				ok = ok && rc == -1 && MOLBErrorGet() == MOLB_ERR_USER_PROTECTED &&
				     Text(db->pPWDName, "KEEP").find(":edited:") != std::string::npos &&
				     Text(db->pPWDName, "MOVED") == "<none>" &&
				     ZEPAUserDBDelete(db.get(), "KEEP") == -1 &&
				     MOLBErrorGet() == MOLB_ERR_USER_PROTECTED;
			else
				ok = ok && rc == 0 && Text(db->pPWDName, "KEEP") == "<none>" &&
				     ZEPAUserDBDelete(db.get(), "MOVED") == 0;
			// an in-place change never adds a second uid record
			char uidKey[16];
			snprintf(uidKey, sizeof uidKey, "%06d", c.uid);
			int count = 0;
			void *key = strdup(uidKey), *data = nullptr;
			// The cursor starts at the uid key, 7 bytes with the NUL, and steps while the key
			// matches, counting KEEP records under that uid.
			int cbKey = 7, cbData = 0;
			ZEPABDbCursorSetType(db->pPWDUID, BDB_CURSOR_CURRENT);
			while (ZEPABDbCursorGet(db->pPWDUID, 1, &key, &cbKey, &data, &cbData) == 0 &&
			       strcmp(static_cast<char *>(key), uidKey) == 0) {
				count += strcmp(static_cast<char *>(data), "KEEP") == 0;
				ZEPABDbCursorSetType(db->pPWDUID, BDB_CURSOR_NEXT);
			}
			free(key);
			free(data);
			// A protected uid keeps one KEEP record; an unprotected one keeps none after the
			// rename and delete.
			ok = ok && count == (c.protectedUid ? 1 : 0);
			// the close takes the child's undumped change back: no record is left for the next
			db.reset();
			// _exit leaves without atexit handlers or the test framework's teardown running in the
			// child.
			_exit(ok ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
}

TEST_F(UserDb, DeleteRemovesOnlyThatUser)
{
	UserPtr ann = MakeUser("ann", "pw", 1026);
	UserPtr bob = MakeUser("bob", "pw", 1026);
	ASSERT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, ann.get()), 0);
	ASSERT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, bob.get()), 0);
	ASSERT_EQ(ZEPAUserDBDelete(db.get(), "ANN"), 0);
	for (ZEPABDB *file : {db->pPWDName, db->pPWDShadow, db->pPWDSMB, db->pPWDZepaser})
		EXPECT_EQ(Text(file, "ANN"), "<none>");
	// bob shares the uid and keeps his uid record
	EXPECT_EQ(Text(db->pPWDUID, "001026"), "BOB");
	EXPECT_NE(Get("BOB"), nullptr);
	ASSERT_EQ(ZEPAUserDBDelete(db.get(), "BOB"), 0);
	EXPECT_EQ(Text(db->pPWDUID, "001026"), "<none>");

	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAUserDBDelete(db.get(), "ANN"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_USER_NOT_FOUND);
	Plant("DOM\\JOE", "DOM\\joe:x:-1:-1:::", nullptr, nullptr);
	// A domain user cannot be deleted here, and its record stays as planted.
	EXPECT_EQ(ZEPAUserDBDelete(db.get(), "DOM\\JOE"), -1);
	EXPECT_EQ(Text(db->pPWDName, "DOM\\JOE"), "DOM\\joe:x:-1:-1:::");
	EXPECT_EQ(ZEPAUserDBDelete(nullptr, "ANN"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST_F(UserDb, FreeUidProbesTheRange)
{
	ZEPABDB *uids = db->pPWDUID;
	auto setCurrent = [&](int32_t value) {
		ASSERT_EQ(BDbMetaIntSet(uids, ZEPABDB_KEY_CURRENT_UID, ZEPABDB_KEY_CURRENT_UID_LEN, value),
		          0);
	};
	auto take = [&](int uid) {
		char key[16];
		snprintf(key, sizeof key, "%06d", uid);
		ASSERT_EQ(ZEPABDbSet(uids, key, 7, "X", 2), 0);
	};
	// Removes the uid 0 key the build made from root's passwd line.
	ZEPABDbDelete(uids, "000000", 7);
	take(1030);
	struct Case {
		int32_t current;
		int uid;
	} cases[] = {{1500, 1501}, {1029, 1031}, {3072, 1024}, {5000, 1024}, {0, 1024}, {-1, 1024}};
	for (const Case &c : cases) {
		setCurrent(c.current);
		EXPECT_EQ(ZEPAUserGetFreeUid(db.get()), c.uid) << c.current;
	}
	// without the counter: the highest uid key and one
	ASSERT_EQ(ZEPABDbDelete(uids, ZEPABDB_KEY_CURRENT_UID, ZEPABDB_KEY_CURRENT_UID_LEN), 0);
	take(2000);
	EXPECT_EQ(ZEPAUserGetFreeUid(db.get()), 2001);
	take(65534);
	EXPECT_EQ(ZEPAUserGetFreeUid(db.get()), 1024);

	setCurrent(1100);
	// With every uid from ZEPA_USER_UID_MIN to ZEPA_USER_UID_MAX taken, no uid is free.
	for (int uid = ZEPA_USER_UID_MIN; uid <= ZEPA_USER_UID_MAX; uid++)
		take(uid);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAUserGetFreeUid(db.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_FREE_UID);
	EXPECT_EQ(ZEPAUserGetFreeUid(nullptr), -1);
}

// A /tmp that fills up while a user is written: the write fails, the text files are as
// they were, and the index is no longer taken as fresh.
TEST_F(UserDb, FullTmpFailsTheWriteAndLeavesTheIndexStale)
{
	const char base[] = "/mnt/small/.db.user";
	ZEPAUSERDB *opened = nullptr;
	ASSERT_GE(ZEPAUserDBOpenFile(&opened, base), 0) << MOLBErrorGet();
	DbPtr small(opened);
	// Stamp 1234 is the value ZEPABDbIsNeedToRebuild is asked about after the failure.
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(small->pPWDName, 1234), 0);
	UserPtr ann = MakeUser("ann", "pw", 1040);
	ASSERT_EQ(ZEPAUserDBSet(small.get(), nullptr, 0, ann.get()), 0);
	std::string passwd = *ReadFile("/etc/passwd");

	// dd fills 1 MiB of the small volume; "; true" keeps the exit status 0 when dd stops on a full
	// device.
	ASSERT_EQ(testkit::Shell("dd if=/dev/zero of=/mnt/small/fill bs=1k count=1024 2>/dev/null; true"),
	          0);
	// Each user carries a 3000-character gecos so 40 users are enough to fill the volume.
	std::string big(3000, 'g');
	int failed = 0;
	for (int i = 0; i < 40 && !failed; i++) {
		std::string name = "user" + std::to_string(i);
		UserPtr user = MakeUser(name.c_str(), "pw", 1041 + i, big.c_str());
		MOLBErrorSet(0);
		if (ZEPAUserDBSet(small.get(), nullptr, 0, user.get()) < 0)
			failed = 1;
	}
	ASSERT_TRUE(failed) << "the volume never filled up";
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_SPACE);
	// A failed Set leaves /etc/passwd as it was.
	EXPECT_EQ(*ReadFile("/etc/passwd"), passwd);
	// once there is room again, the reopened set is either new or marked for a rebuild
	unlink("/mnt/small/fill");
	small.reset();
	opened = nullptr;
	// The reopen answers 1 when it built a new set, or 0, in which case the kept set must be
	// marked for rebuild.
	int rc = ZEPAUserDBOpenFile(&opened, base);
	ASSERT_GE(rc, 0);
	small.reset(opened);
	if (rc == 0) {
		EXPECT_EQ(ZEPABDbIsNeedToRebuild(small->pPWDName, 1234), 1);
	}
}

TEST_F(UserDb, InjectedSyncFailureFailsTheWrite)
{
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(db->pPWDName, 1234), 0);
	UserPtr ann = MakeUser("ann", "pw", 1040);
	// The third fsync of the write fails with EIO.
	MOLBFaultSimSet(MOLB_FAULT_FSYNC, 3, EIO, 1);
	EXPECT_EQ(ZEPAUserDBSet(db.get(), nullptr, 0, ann.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_IO);
	MOLBFaultSimReset();
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(db->pPWDName, 1234), 1);
}

TEST_F(UserDb, OpenFileCreatesTheSetWholeAndPrivately)
{
	struct Mode {
		const char *suffix;
		mode_t mode;
	} modes[] = {{".name.0844", 0644}, {".misc.0844", 0644}, {".shadow.0844", 0600},
	             {".smb.0844", 0600},  {".uid.0844", 0644}};
	for (const Mode &m : modes) {
		struct stat st;
		ASSERT_EQ(lstat((std::string(kBase) + m.suffix).c_str(), &st), 0) << m.suffix;
		EXPECT_EQ(st.st_mode & 07777, m.mode) << m.suffix;
		EXPECT_EQ(st.st_uid, 0u);
	}
	// records stored as a build stores them: a handle's own write would be taken back by
	// its close without a dump
	const char kAnnShadow[] = "ann:$1$aaaaaaaa$x:19000:0:99999:7:::";
	Plant("ANN", "ann:x:1040:100::/home/ann:/bin/sh", kAnnShadow, nullptr);
	db.reset();

	ZEPAUSERDB *opened = nullptr;
	// Reopening an intact set answers 0 and keeps the planted user.
	ASSERT_EQ(ZEPAUserDBOpenFile(&opened, kBase), 0);
	db.reset(opened);
	EXPECT_NE(Get("ANN"), nullptr);

	// one file lost, damaged or planted by another user: the whole set is new
	std::vector<std::pair<std::string, std::function<void()>>> spoilers = {
		{"missing", [] { unlink("/tmp/.db.user.smb.0844"); }},
		{"zero-length", [] { WriteFile("/tmp/.db.user.misc.0844", "", 0644); }},
		{"garbage", [] { WriteFile("/tmp/.db.user.uid.0844", std::string(8192, 'x'), 0644); }},
		{"foreign", [] { ASSERT_EQ(chown("/tmp/.db.user.shadow.0844", 1000, 1000), 0); }},
		{"writable by others", [] { ASSERT_EQ(chmod("/tmp/.db.user.name.0844", 0666), 0); }},
		{"symlink",
		 [] {
			 unlink("/tmp/.db.user.shadow.0844");
			 ASSERT_EQ(symlink("/etc/shadow", "/tmp/.db.user.shadow.0844"), 0);
		 }},
	};
	std::string shadow = *ReadFile("/etc/shadow");
	// Each spoiler damages one file after ANN is planted: the reopen must build anew, dropping ANN
	// and leaving five regular root-owned files with their modes.
	for (auto &[name, spoil] : spoilers) {
		Plant("ANN", "ann:x:1040:100::/home/ann:/bin/sh", kAnnShadow, nullptr);
		db.reset();
		spoil();
		opened = nullptr;
		ASSERT_EQ(ZEPAUserDBOpenFile(&opened, kBase), 1) << name;
		db.reset(opened);
		EXPECT_EQ(Text(db->pPWDName, "ANN"), "<none>") << name;
		for (const Mode &m : modes) {
			struct stat st;
			std::string path = std::string(kBase) + m.suffix;
			ASSERT_EQ(lstat(path.c_str(), &st), 0) << name << m.suffix;
			EXPECT_TRUE(S_ISREG(st.st_mode)) << name << m.suffix;
			EXPECT_EQ(st.st_mode & 07777, m.mode) << name << m.suffix;
			EXPECT_EQ(st.st_uid, 0u) << name << m.suffix;
		}
		// /etc/shadow is unchanged, so the rebuild did not write through the planted link.
		EXPECT_EQ(*ReadFile("/etc/shadow"), shadow) << name;
	}

	// a set that cannot be built is not left behind; the caller's handle stays
	ZEPAUSERDB *kept = db.get();
	// Without the uid file and /etc/shadow the set must be rebuilt and cannot be.
	unlink("/tmp/.db.user.uid.0844");
	unlink("/etc/shadow");
	MOLBErrorSet(0);
	ZEPAUSERDB *held = kept;
	EXPECT_EQ(ZEPAUserDBOpenFile(&held, kBase), -1);
	// The failed open leaves the caller's handle pointer as it was.
	EXPECT_EQ(held, kept);
	for (const Mode &m : modes)
		EXPECT_FALSE(testkit::Exists(std::string(kBase) + m.suffix)) << m.suffix;
}

} // namespace

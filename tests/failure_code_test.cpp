// The code a failed operation leaves is its own: the clean-up and notification steps that
// run on the way out (index closes, signals, daemon restarts, config reads) never
// replace it with theirs.
#include <errno.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_group.h"
#include "zepa_netbkp.h"
#include "zepa_share.h"
#include "zepa_user.h"

namespace {

using testkit::Shell;
using testkit::WriteFile;

// A small appliance whose /etc.defaults/zepainfo.conf has no "support_download": the
// download step after a user change finds no such key.
void LayAccounts()
{
	for (const char *dir : {"/usr/zepa/etc/private", "/usr/zepa/etc/rc.d", "/volume1/homes",
	                        "/etc.defaults"})
		testkit::MakeDirs(dir);
	WriteFile("/etc/passwd",
	          "root:x:0:0:root:/root:/bin/sh\n"
	          "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
	          "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n");
	WriteFile("/etc/shadow",
	          "root:*:19000:0:99999:7:::\n"
	          "admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
	          "bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n",
	          0600);
	WriteFile("/etc/zepauser.conf", "#$_@UID__INDEX@_$1030$\n");
	WriteFile("/usr/zepa/etc/private/smbpasswd",
	          "bob:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:"
	          "[U          ]:LCT-5F000002:\n",
	          0600);
	WriteFile("/etc/group",
	          "#$_@GID__INDEX@_$65537$\nusers:x:100:\nstaff:x:65537:nobody,bob,nobody\n");
	WriteFile("/etc/group_desc", "staff:all of us\n");
	WriteFile("/usr/zepa/etc/smb.conf",
	          "[global]\n\tsecurity=user\n\tworkgroup=ZEPA\n[docs]\n\tpath=/volume1/docs\n");
	WriteFile("/usr/zepa/etc/ftpchroot.conf", "");
	WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\n");
	WriteFile("/etc.defaults/zepainfo.conf", "maxaccounts=\"2048\"\n");
}

// Every index built and in step before the case arms its fault.
void OpenIndexes()
{
	ZEPAUSER *u = nullptr;
	ASSERT_EQ(0, ZEPAUserGet("bob", &u));
	ZEPAUserFree(u);
	ZEPAGROUP *g = nullptr;
	ASSERT_EQ(0, ZEPAGroupGet("staff", &g));
	ZEPAGroupFree(g);
	ZEPASHARE *s = nullptr;
	ASSERT_EQ(0, ZEPAShareGet("docs", &s));
	ZEPAShareFree(s);
}

// Each index close from now on fails as on a device that went bad.
void FailEveryClose()
{
	MOLBFaultSimSet(MOLB_FAULT_FCLOSE, 1, EIO, -1);
}

struct Case {
	const char *what;
	std::function<void()> setup;  // what makes the call fail, and what fails after it
	std::function<int()> call;    // -1 expected
	int32_t code;
};

TEST(FailureCode, CleanUpKeepsTheFailuresOwnCode)
{
	const Case cases[] = {
		{"user created under a name taken in another case; download step reads a missing key",
		 [] {},
		 [] {
			 std::string name = "Bob", pw = "pw";
			 ZEPAUSER u{};
			 u.szName = name.data();
			 u.szPasswd = pw.data();
			 u.uid = u.gid = -1;
			 return ZEPAUserSet(nullptr, &u);
		 },
		 MOLB_ERR_USER_EXISTS},
		{"user renamed from a name nobody has; download step reads a missing key", [] {},
		 [] {
			 std::string name = "eve", pw = "pw";
			 ZEPAUSER u{};
			 u.szName = name.data();
			 u.szPasswd = pw.data();
			 u.uid = u.gid = -1;
			 char *olds[] = {const_cast<char *>("ghost"), nullptr};
			 ZEPAUSER *users[] = {&u, nullptr};
			 return ZEPAUserSetMulti(olds, users, 1);
		 },
		 MOLB_ERR_USER_NOT_FOUND},
		{"group read of a missing name; the index close fails", FailEveryClose,
		 [] {
			 ZEPAGROUP *g = nullptr;
			 return ZEPAGroupGet("nosuch", &g);
		 },
		 MOLB_ERR_GROUP_NOT_FOUND},
		{"share read of a missing name; the index close fails", FailEveryClose,
		 [] {
			 ZEPASHARE *s = nullptr;
			 return ZEPAShareGet("nosuch", &s);
		 },
		 MOLB_ERR_SHARE_NOT_FOUND},
		{"rsync account without its configuration; the daemon's restart dies",
		 [] {
			 WriteFile("/usr/zepa/etc/rc.d/S84rsyncd.sh",
			           "#!/bin/sh\n[ \"$1\" = start ] && kill -KILL $$\nexit 0\n", 0755);
		 },
		 [] { return ZEPANetBackupSetServerPasswd(nullptr, "admin", "secret", 1); },
		 MOLB_ERR_OPEN},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Shell("rm -f /tmp/.db.* /usr/zepa/etc/rc.d/S84rsyncd.sh /etc/rsyncd.conf");
		LayAccounts();
		OpenIndexes();
		c.setup();
		MOLBErrorSet(0);
		EXPECT_EQ(-1, c.call());
		const int32_t code = MOLBErrorGet();
		MOLBFaultSimReset();
		EXPECT_EQ(c.code, code) << std::hex << code;
	}
}

} // namespace

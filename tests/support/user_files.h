// The account files of a small appliance as an administrator would have left them by
// hand: comments, odd lines, system accounts, a guest, users sharing a uid, and the
// imported domain list. Shared by the user tests and the user benchmark.
#ifndef ZEPA_USER_FILES_H
#define ZEPA_USER_FILES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "testkit.h"

namespace testkit::users {

inline const char kPasswd[] =
	"root:x:0:0:root:/root:/bin/sh\n"
	"# hand-edited: old accounts below\n"
	"daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
	"broken line without fields\n"
	"half:x:7\n"
	"admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
	"guest:x:1025:100:Guest:/nonexist:/bin/false\n"
	"Alice:x:1026:100:Alice;, the first;; really:/var/services/homes/Alice:/bin/sh\n"
	"bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n"
	"carol:x:1030:100:Carol:/var/services/homes/carol:/bin/sh\n"
	"Jos\xC3\xA9:x:1031:100::/var/services/homes/Jos\xC3\xA9:/bin/sh\n"
	"nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

// The last line has no line end.
inline const char kShadow[] =
	"root:*:19000:0:99999:7:::\n"
	"# a comment\n"
	"daemon:*:19000:0:99999:7:::\n"
	"admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
	"guest:*:19000:0:99999:7:::\n"
	"Alice:$1$12345678$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7::20000:\n"
	"bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
	"carol:$1$cccccccc$3WbkwQ.4kq2hW7H7nH3c.0:19000:0:99999:7:::\n"
	"Jos\xC3\xA9:$1$jjjjjjjj$8fhSlxbT4hbr7O0bsv2sM/:19000:0:99999:7:::\n"
	"nobody:*:19000:0:99999:7:::";

inline const char kMisc[] =
	"#$_@UID__INDEX@_$1031$\n"
	"# record user misc, format \"user_name:user_privilege:user_mail\"\n"
	"admin:5:admin@example.com\n"
	"Alice:7:alice@example.com:home\n"
	"bob:0:\n";

// A password-file line without any ':' is a format error that the build passes over.
inline const char kSmbPasswd[] =
	"# smbpasswd\n"
	"admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n"
	"Alice:1026:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-5F000001:\n"
	"no colon at all\n"
	"bob:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000002:\n";

// The imported list has no comment lines: "#DOM\\x:9" is a user like any other, a name
// without a backslash is no domain user, and a line without ':' is passed over.
inline const char kDomainUser[] =
	"DOM\\joe:1234\n"
	"DOM\\a:b:c\n"
	"#DOM\\hash:9\n"
	"plain:77\n"
	"DOM\\nocolon\n"
	"dom\\Mixed:5\n";

inline constexpr const char *kDomainMembers[] = {"DOM\\joe", "DOM\\a:b", "#DOM\\hash", "dom\\Mixed"};

// smb.conf of a domain member (security "domain") or of a stand-alone box ("user").
inline std::string SmbConf(const std::string &security)
{
	return "[global]\n\tsecurity=" + security + "\n\tworkgroup=DOM\n\trealm=DOM.EXAMPLE\n";
}

// A stand-in for the event-log program: it appends its arguments to a file.
inline const char kEventLog[] = "/usr/zepa/bin/zepalogset1";
inline const char kEventLogCalls[] = "/tmp/zepalogset1.calls";

// The whole fixture: account files, device settings, code page, SMB settings.
inline void LayAccounts(bool domainMember = true, bool smbOn = true)
{
	MakeDirs("/usr/zepa/etc/private");
	MakeDirs("/usr/zepa/bin");
	WriteFile("/etc/passwd", kPasswd, 0644);
	WriteFile("/etc/shadow", kShadow, 0600);
	WriteFile("/etc/zepauser.conf", kMisc, 0644);
	WriteFile("/usr/zepa/etc/private/smbpasswd", kSmbPasswd, 0600);
	WriteFile("/usr/zepa/etc/private/domain_user", kDomainUser, 0600);
	WriteFile("/usr/zepa/etc/smb.conf", SmbConf(domainMember ? "domain" : "user"), 0644);
	WriteFile("/etc/zepainfo.conf",
	          std::string("codepage=\"enu\"\nrunsamba=\"") + (smbOn ? "yes" : "no") + "\"\n", 0644);
	WriteFile("/etc.defaults/zepainfo.conf", "maxaccounts=\"2048\"\nguestsupport=\"yes\"\n", 0644);
	WriteFile(kEventLog, std::string("#!/bin/sh\necho \"$*\" >> ") + kEventLogCalls + "\n", 0755);
}

// Sets a file's modification time to the given second (never wait on the clock).
inline void SetMtime(const std::string &path, time_t seconds)
{
	struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
	utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace testkit::users

#endif

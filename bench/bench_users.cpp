/*
 * Writes a box's account files from scratch for users 0 to layout.users - 1: passwd, shadow, the
 * misc file, smbpasswd, a global-only smb.conf and the two info files.
 */
#include "bench_users.h"

#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>

#include "testkit.h"

namespace bench {

std::string UserName(int i)
{
	return "user" + std::to_string(i);
}

void LayUsers(const UserLayout &layout)
{
	std::string passwd = "root:x:0:0:root:/root:/bin/sh\n", shadow = "root:*:19000:0:99999:7:::\n";
	std::string misc = "# record user misc, format \"user_name:user_privilege:user_mail\"\n", smb;
	// User i gets uid 1026 + i, group 100 and the same fixed hashes; with zero users only root's
	// lines are written and smbpasswd is empty.
	for (int i = 0; i < layout.users; i++) {
		const std::string n = UserName(i), uid = std::to_string(1026 + i);
		passwd += n + ":x:" + uid + ":100:User " + n + ":/var/services/homes/" + n + ":/bin/sh\n";
		shadow += n + ":$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n";
		// Without miscLines the misc file holds only its header comment.
		if (layout.miscLines)
			misc += n + ":0:" + n + "@example.com\n";
		smb += n + ":" + uid +
		       ":E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n";
	}
	testkit::MakeDirs("/usr/zepa/etc/private");
	testkit::WriteFile("/etc/passwd", passwd, 0644);
	testkit::WriteFile("/etc/shadow", shadow, 0600);
	testkit::WriteFile("/etc/zepauser.conf", misc, 0644);
	testkit::WriteFile("/usr/zepa/etc/private/smbpasswd", smb, 0600);
	testkit::WriteFile("/usr/zepa/etc/smb.conf",
	                   std::string("[global]\n\tsecurity=user\n\tworkgroup=") + layout.workgroup + "\n", 0644);
	testkit::WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\nrunsamba=\"no\"\n", 0644);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "maxaccounts=\"20000\"\n", 0644);
}

} // namespace bench

// The accounts the share fuzz targets read: users (one with a blank in the name) and
// groups, laid once in the fuzz sandbox.
#ifndef ZEPA_SHARE_FIXTURE_H
#define ZEPA_SHARE_FIXTURE_H

#include <sys/stat.h>

#include "fuzz_files.h"

namespace fuzz {

inline void LayAccounts()
{
	mkdir("/usr/zepa/etc", 0755);
	mkdir("/usr/zepa/etc/private", 0755);
	Lay("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
	                   "admin:x:1024:100::/var/services/homes/admin:/bin/sh\n"
	                   "Alice:x:1026:100::/var/services/homes/Alice:/bin/sh\n"
	                   "bob:x:1030:100::/var/services/homes/bob:/bin/sh\n"
	                   "John Smith:x:1040:100::/var/services/homes/John Smith:/bin/sh\n");
	Lay("/etc/shadow", "root:*:19000:0:99999:7:::\nadmin:*:19000:0:99999:7:::\n"
	                   "Alice:*:19000:0:99999:7:::\nbob:*:19000:0:99999:7:::\n"
	                   "John Smith:*:19000:0:99999:7:::\n");
	Lay("/etc/zepauser.conf", "");
	Lay("/usr/zepa/etc/private/smbpasswd", "");
	Lay("/etc/group", "root:x:0:\nusers:x:100:\nstaff:x:65536:Alice,bob\nSales Team:x:65537:\n");
	Lay("/etc/group_desc", "");
	Lay("/etc/zepainfo.conf", "codepage=\"enu\"\nrunsamba=\"yes\"\n");
	Lay("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=user\n");
}

} // namespace fuzz

#endif

// Stand-ins for the user family's build, freshness check and guest test while they are
// not in this tree; tests/CMakeLists.txt links them only then, so once the real ones are
// here every test runs against those.
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "molb_error.h"
#include "molb_file.h"
#include "zepa_user_db.h"

extern "C" int ZEPAUserDBBuild(ZEPAUSERDB *pDb)
{
	if (!pDb) {
		MOLBErrorSet(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// a build fails on a missing text file, as the real one does
	for (const char *path : {"/etc/passwd", "/etc/zepauser.conf", "/etc/shadow",
	                         "/usr/zepa/etc/private/smbpasswd"}) {
		if (access(path, R_OK) != 0) {
			MOLBErrorSet(MOLB_ERR_OPEN);
			return -1;
		}
	}
	return 0;
}

extern "C" int ZEPAUserDBCheckAndRebuild(ZEPAUSERDB **ppDb)
{
	return ppDb && *ppDb ? 0 : -1;
}

extern "C" int ZEPAUserIsGuestSupported(void)
{
	char value[32];
	return MOLBFileGetKeyValue("/etc.defaults/zepainfo.conf", "guestsupport", value,
	                           sizeof value, 0) > 0 &&
	               strcmp(value, "no") == 0
	           ? 0
	           : 1;
}

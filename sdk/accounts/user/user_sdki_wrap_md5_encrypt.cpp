// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_set"

#include <crypt.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <syslog.h>

#include "error_state.h"
#include "fault_sim.h"
#include "user_private.h"

namespace {

// A new salt: eight characters from the system's random source, never from the clock,
// so that two users made in the same second do not share one.
bool NewSalt(char *szSalt)
{
	unsigned char bytes[8];
	if (MOLB_FAULT(MOLB_FAULT_READ) || getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
		syslog(LOG_ERR, "%s:%d getrandom failed. errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
		return false;
	}
	for (int i = 0; i < 8; i++)
		szSalt[i] = UserSaltChar(bytes[i]);
	szSalt[8] = '\0';
	return true;
}

} // namespace

char *SzSDKIWrapMD5Encrypt(const char *szPlain, const char *szSalt)
{
	if (!szPlain || !szSalt) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	char setting[32];
	if (ZEPAUserIsPasswdMD5Encrypt(szSalt) == 1) {
		// the salt of a stored MD5-crypt string, read from its "$1$"
		snprintf(setting, sizeof setting, "%s", strstr(szSalt, "$1$"));
	} else if (*szSalt) {
		snprintf(setting, sizeof setting, "$1$%s", szSalt);
	} else {
		char salt[9];
		if (!NewSalt(salt)) {
			MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
			return nullptr;
		}
		snprintf(setting, sizeof setting, "$1$%s", salt);
	}
	char *hashed = crypt(szPlain, setting);
	// libcrypt reports a failure as a text beginning with '*', or as NULL
	if (!hashed || hashed[0] == '*') {
		MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
		return nullptr;
	}
	return hashed;
}

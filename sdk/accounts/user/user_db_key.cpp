#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_unicode.h"
#include "user_private.h"

int UserDBKey(const char *szName, char *szKey)
{
	int cch = MOLBUnicodeUTF8StrUpper(szName, szKey, ZEPA_USER_KEY_SIZE);
	// a result that did not fit comes back as "" with its full length
	if (cch <= 0 || cch >= ZEPA_USER_KEY_SIZE || static_cast<int>(strlen(szKey)) != cch) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed [%s]", MOLB_SOURCE, __LINE__,
		       szName);
		szKey[0] = '\0';
		return -1;
	}
	return cch;
}

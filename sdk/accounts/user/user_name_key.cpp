/*
 * Uppercases a name into a kNameKeySize key and returns the length plus one, 0 with an empty key
 * when the name is too long, or -1.
 */
#include "error_state.h"
#include "molb_unicode.h"
#include "user_db_files.h"

namespace zepa_user {

int32_t UserNameKey(const char *szName, char *szKey)
{
	int32_t cb = MOLBUnicodeUTF8StrUpper(szName, szKey, kNameKeySize);
	if (cb < 0)
		return -1;
	if (cb >= kNameKeySize) {
		szKey[0] = '\0';
		return 0;
	}
	return cb + 1;
}

} // namespace zepa_user

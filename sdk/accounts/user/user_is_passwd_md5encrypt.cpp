/*
 * Returns 1 when "$1$" occurs with more than 12 bytes from it to the end, otherwise 0; a null text
 * sets BAD_PARAM and returns 0.
 */
#include <string.h>

#include "error_state.h"
#include "zepa_user_db.h"

int ZEPAUserIsPasswdMD5Encrypt(const char *szText)
{
	if (!szText) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	const char *magic = strstr(szText, "$1$");
	return magic && strlen(magic) > 12 ? 1 : 0;
}

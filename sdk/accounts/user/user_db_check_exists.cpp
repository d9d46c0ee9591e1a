/*
 * Returns 1 when a name key is in the name index, else 0. When szOut is given, it also copies the
 * stored user name into szOut. cchKey excludes the NUL, and the lookup adds one.
 */
#include <string.h>

#include "error_state.h"
#include "user_private.h"

int ZEPAUserDBCheckExists(ZEPAUSERDB *pDb, const char *szKey, int cchKey, char *szOut, int cbOut)
{
	if (!pDb || !pDb->pPWDName || !szKey || cchKey < 0 || (!szOut && cbOut != 0) ||
	    (szOut && cbOut <= 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	// whatever the answer, the caller's buffer holds a terminated name
	if (szOut)
		szOut[0] = '\0';
	void *data = nullptr;
	int cbData = 0;
	if (ZEPABDbGet(pDb->pPWDName, szKey, cchKey + 1, &data, &cbData) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
		return 0;
	}
	std::string_view line = UserRecordText(data, cbData);
	int rc = 1;
	if (szOut) {
		std::string_view domain = UserDomainLineName(line);
		// For a domain line the name's length is what UserDomainLineName returns; otherwise the
		// name runs to the first colon.
		size_t colon = domain.empty() ? line.find(':') : domain.size();
		if (colon == std::string_view::npos) {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			rc = 0;
		} else if (colon + 1 > static_cast<size_t>(cbOut)) {
			// a cut name would be another user's name
			MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
			rc = 0;
		} else {
			memcpy(szOut, line.data(), colon);
			szOut[colon] = '\0';
		}
	}
	ZEPABDbFree(data);
	return rc;
}

/*
 * Stores a string list in the given index under "#" plus its upper-cased section name, as a packed
 * copy of the list; failures are logged with the section.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "error_state.h"
#include "zepa_list_db.h"

int32_t ZEPAListDBSet(ZEPABDB *pDb, const char *szSection, MOLBSZLIST *pList)
{
	if (!pDb || !szSection || !pList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* the key keeps its NUL; only ASCII letters change, as the POSIX locale's toupper */
	std::string key = "#";
	for (const char *p = szSection; *p; p++)
		key += *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
	void *pRecord = ZEPAListDBPack(pList, pList->cbSize);
	if (!pRecord) {
		syslog(LOG_ERR, "%s (%d): errno=%d, ZEPAListDBPack() failed, section[%s]\n", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet(), szSection);
		return -1;
	}
	// key.size() + 1 keeps the NUL: section "home" is stored under "#HOME", 6 bytes.
	int rc = ZEPABDbSet(pDb, key.c_str(), static_cast<int>(key.size() + 1), pRecord, pList->cbSize);
	// The packed copy is freed before the write result is checked, so no path keeps it.
	free(pRecord);
	if (rc < 0) {
		syslog(LOG_ERR, "%s (%d): errno=%d, ZEPABDbSet() failed, section[%s]\n", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet(), szSection);
		return -1;
	}
	return 0;
}

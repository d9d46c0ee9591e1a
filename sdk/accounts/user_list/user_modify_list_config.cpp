/*
 * Rewrites a comma-separated user list, replacing each name whose upper-cased form is a key of
 * pMap with that key's value. Returns 0 with *pszOut set to szList when no name is mapped, 1 with
 * the rebuilt text in a heap buffer the caller must free, and -1 on error.
 */
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "error_state.h"
#include "molb_proc.h"
#include "molb_string.h"
#include "molb_unicode.h"
#include "zepa_user_list.h"

int ZEPAUserModifyListConfig(char *szList, char **pszOut, int *pcbOut, MOLBSZHASH *pMap)
{
	if (!szList || !pszOut || !pcbOut || !pMap) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (!szList[0]) {
		*pszOut = szList;
		*pcbOut = 1;
		return 0;
	}
	MOLBSZLIST *items = PslMOLBSzListAlloc(512);
	if (!items) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (MOLBStrSep(szList, ",", &items) < 0) {
		MOLBSzListFree(items);
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	std::vector<std::string> now;
	bool changed = false;
	int64_t need = 0;
	for (int32_t i = 0; i < items->cItems; i++) {
		const char *item = SzMOLBSzListGet(items, i);
		char key[493];
		int32_t len = MOLBUnicodeUTF8StrUpper(item, key, sizeof key);
		if (len < 0 || len >= static_cast<int32_t>(sizeof key)) {
			syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed [%s]", MOLB_SOURCE, __LINE__, item);
			if (len >= 0)
				MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			MOLBSzListFree(items);
			return -1;
		}
		// Empty items are not looked up; they are dropped only when the list is rebuilt.
		const char *renamed = item[0] ? SzMOLBSzHashGetValue(pMap, key) : nullptr;
		if (renamed)
			changed = true;
		now.emplace_back(renamed ? renamed : item);
		// One byte per item covers its comma or the final NUL: "joe,ann" with ANN mapped to "bob"
		// needs 4 + 4 = 8 bytes.
		need += static_cast<int64_t>(now.back().size()) + 1;
	}
	MOLBSzListFree(items);
	if (!changed) {
		*pszOut = szList;
		*pcbOut = static_cast<int>(strlen(szList) + 1);
		return 0;
	}
	/* the caller's heap text is grown; the list itself never is */
	void *out = *pszOut != szList ? *pszOut : nullptr;
	int32_t cbOut = out ? *pcbOut : 0;
	if (need > INT32_MAX / 2 || ZEPACheckAndRealloc(&out, &cbOut, static_cast<int32_t>(need)) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc() failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		*pszOut = static_cast<char *>(out);
		*pcbOut = cbOut;
		return -1;
	}
	char *p = static_cast<char *>(out);
	for (const std::string &item : now) {
		if (item.empty())
			continue;
		if (p != out)
			*p++ = ',';
		memcpy(p, item.data(), item.size());
		p += item.size();
	}
	*p = '\0';
	*pszOut = static_cast<char *>(out);
	*pcbOut = cbOut;
	return 1;
}

/*
 * Normalises user and "@group" names into one comma-joined string in the caller's growable buffer,
 * keeping only names the indexes confirm, in their stored spelling. Items are trimmed and
 * unquoted; empty ones and "nobody" are dropped, as are repeats by upper-cased key. Domain names,
 * which hold a backslash, are kept only on a domain member with SMB on, and are kept as written
 * when their index needs rebuilding.
 */
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <string>
#include <string_view>
#include <vector>

#include "error_state.h"
#include "holders.h"
#include "molb_hash.h"
#include "molb_proc.h"
#include "molb_unicode.h"
#include "zepa_user_list.h"
#include "zepa_wins.h"

namespace {

/* A hand-edited list may hold blanks around its items, or a quoted name. */
std::string Trimmed(std::string_view item)
{
	auto trim = [](std::string_view s) {
		size_t b = s.find_first_not_of(" \t");
		if (b == std::string_view::npos)
			return std::string_view();
		// For example, ' "a b" ' trims to '"a b"', loses its quotes and is trimmed again to 'a b'.
		return s.substr(b, s.find_last_not_of(" \t") - b + 1);
	};
	item = trim(item);
	if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
		item = trim(item.substr(1, item.size() - 2));
	return std::string(item);
}

} // namespace

int UserGetValidUserList(char **ppszNames, char **pszOut, int *pcbOut, ZEPAGROUPDB *pGroupDb,
                         ZEPAUSERDB *pUserDb)
{
	if (!pUserDb || !ppszNames || !pszOut || !pcbOut) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::Held<MOLBSZHASH, MOLBSzHashFree> seen(MOLBSzHashAlloc(512));
	if (!seen.p) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	// Judged once before the loop; only the answer 1 counts as stale.
	const bool groupsStale = pGroupDb && ZEPABDbDomainIsNeedToRebuild(pGroupDb->pGRPName) == 1;
	const bool usersStale = ZEPABDbDomainIsNeedToRebuild(pUserDb->pPWDName) == 1;
	char workgroup[1024];
	int isDomain = 0, smbOn = 0;
	// A failed query counts as no domain and no SMB, so every domain name is dropped.
	if (ZEPAWinsQuery1(workgroup, sizeof workgroup, &isDomain, &smbOn) < 0) {
		isDomain = 0;
		smbOn = 0;
	}
	std::vector<std::string> kept;
	int64_t need = 0;
	for (char **pp = ppszNames; *pp; pp++) {
		std::string name = Trimmed(*pp);
		if (name.empty() || strcasecmp(name.c_str(), "nobody") == 0)
			continue;
		const bool domain = name.find('\\') != std::string::npos;
		if (domain && !(isDomain && smbOn))
			continue;
		char key[493];
		int32_t len = MOLBUnicodeUTF8StrUpper(name.c_str(), key, sizeof key);
		if (len < 0 || len >= static_cast<int32_t>(sizeof key)) {
			/* no stored name has such a key: the entry names nobody */
			syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s", MOLB_SOURCE, __LINE__,
			       name.c_str());
			continue;
		}
		/* repeats are the same upper-cased key, byte for byte */
		if (SzMOLBSzHashGetValue(seen.p, key))
			continue;
		// The key is recorded before the lookup, so a repeat is dropped even when its first
		// spelling was not found.
		if (MOLBSzHashSetValue(&seen.p, key, "") < 0)
			return -1;
		std::string text;
		if (name[0] == '@') {
			// An "@" item with no group index fails the whole call instead of being skipped.
			if (!pGroupDb) {
				MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
				return -1;
			}
			if (domain && groupsStale) {
				text = name;
			} else {
				char stored[492] = {};
				// key + 1 and len - 1 leave out the '@', so the group index is asked for the
				// upper-cased name alone.
				if (ZEPAGroupDBCheckExists(pGroupDb, key + 1, len - 1, stored, sizeof stored) != 1)
					continue;
				text = std::string("@") + stored;
			}
		} else if (domain && usersStale) {
			text = name;
		} else {
			char stored[493] = {};
			if (ZEPAUserDBCheckExists(pUserDb, key, len, stored, sizeof stored) != 1)
				continue;
			text = stored;
		}
		// Each kept text counts one byte for a separator, the last one's standing for the NUL: "a"
		// and "@b" need 2 + 3 = 5 bytes for "a,@b".
		need += static_cast<int64_t>(text.size()) + 1;
		kept.push_back(std::move(text));
	}
	// An empty result still needs one byte for its NUL.
	if (need == 0)
		need = 1;
	// Sizes above INT32_MAX / 2 are refused before the narrowing to int32_t.
	if (need > INT32_MAX / 2) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	void *out = *pszOut;
	int32_t cbOut = *pcbOut;
	// The buffer and size are handed back even on failure, whatever the reallocation left in them.
	if (ZEPACheckAndRealloc(&out, &cbOut, static_cast<int32_t>(need)) < 0) {
		*pszOut = static_cast<char *>(out);
		*pcbOut = cbOut;
		return -1;
	}
	*pszOut = static_cast<char *>(out);
	*pcbOut = cbOut;
	// Zeroing the whole buffer supplies the NUL after the last item.
	memset(*pszOut, 0, cbOut);
	char *p = *pszOut;
	for (size_t i = 0; i < kept.size(); i++) {
		if (i)
			*p++ = ',';
		memcpy(p, kept[i].data(), kept[i].size());
		p += kept[i].size();
	}
	return 0;
}

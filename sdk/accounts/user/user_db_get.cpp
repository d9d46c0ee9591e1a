/*
 * Looks up one user by key and builds a ZEPAUSER from the index records. The name index is read
 * first. A domain line, or a name holding a backslash, yields a domain user with no password,
 * expiry or mail. For a local user, the shadow index supplies the password and expiry. When the
 * zepaser index is open, it supplies privilege and mail from a "name:privilege:mail" record, while
 * an admin key takes admin privilege instead. The stored gecos is colon-decoded before the record
 * is allocated.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "error_state.h"
#include "holders.h"
#include "molb_string.h"
#include "user_private.h"

namespace {

// A record read from one index file under the key, as text.
bool Read(ZEPABDB *db, const char *szKey, std::string *pText)
{
	void *data = nullptr;
	int cbData = 0;
	// The key length counts the terminating NUL, matching how the build functions store their
	// keys.
	if (ZEPABDbGet(db, szKey, static_cast<int>(strlen(szKey)) + 1, &data, &cbData) < 0)
		return false;
	*pText = std::string(UserRecordText(data, cbData));
	// The record buffer is released once its text has been copied into the string.
	ZEPABDbFree(data);
	return true;
}

} // namespace

int ZEPAUserDBGet(ZEPAUSERDB *pDb, const char *szKey, ZEPAUSER **ppUser)
{
	if (!pDb || !pDb->pPWDName || !szKey || !ppUser) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	std::string line;
	if (!Read(pDb->pPWDName, szKey, &line)) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
		return -1;
	}
	// an imported domain name may hold ':' itself: its line is read by its fixed tail
	if (std::string name(UserDomainLineName(line)); !name.empty())
		return ZEPAUserAlloc(ppUser, name.c_str(), nullptr, -1, -1, "", "", "", -1, nullptr,
		                     ZEPA_USER_PRIVILEGE_DOMAIN);
	// Seven fields as in a passwd line: name, password, uid, gid, gecos, home, shell.
	std::string_view fields[7];
	if (!UserPasswdFields(line, fields)) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	if (fields[0].empty()) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NAME);
		return -1;
	}
	const std::string name(fields[0]), storedGecos(fields[4]), home(fields[5]), shell(fields[6]);
	const int uid = UserAtoi(fields[2]), gid = UserAtoi(fields[3]);

	// A backslash in the name marks a domain user, which keeps the passwd fields and never needs
	// the shadow index.
	if (name.find('\\') != std::string::npos)
		return ZEPAUserAlloc(ppUser, name.c_str(), nullptr, uid, gid, storedGecos.c_str(),
		                     home.c_str(), shell.c_str(), -1, nullptr, ZEPA_USER_PRIVILEGE_DOMAIN);

	if (!pDb->pPWDShadow) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	std::string shadowLine;
	// A missing shadow record fails without this function setting an error code.
	if (!Read(pDb->pPWDShadow, szKey, &shadowLine))
		return -1;
	ZEPAUSERSHADOW *sp = nullptr;
	int cbSp = 0;
	if (ZEPAUserDBShadowUnpack(shadowLine.c_str(), &sp, &cbSp) < 0)
		return -1;
	// The holder frees sp on return; the final allocation reads its szPasswd and expire before
	// then.
	molb::MallocPtr<ZEPAUSERSHADOW> spHolder(sp);

	int privilege = 0;
	std::string mail;
	bool hasMail = false;
	// the key is upper-cased already: compared byte for byte
	if (strcasecmp(szKey, "admin") == 0) {
		privilege = ZEPA_USER_PRIVILEGE_ADMIN;
	} else if (std::string misc; pDb->pPWDZepaser && Read(pDb->pPWDZepaser, szKey, &misc)) {
		size_t first = misc.find(':');
		if (first == std::string::npos) {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			return -1;
		}
		size_t second = misc.find(':', first + 1);
		// Privilege is parsed from the text after the first colon, and mail is everything after
		// the second colon; a trailing second colon still counts as mail present, with an empty
		// value.
		privilege = UserAtoi(std::string_view(misc).substr(first + 1));
		if (second != std::string::npos) {
			mail = misc.substr(second + 1);
			hasMail = true;
		}
	}

	// Sized to the stored text plus its NUL.
	std::vector<char> gecos(storedGecos.size() + 1);
	if (MOLBStrDecodeColon(storedGecos.c_str(), gecos.data(), static_cast<int32_t>(gecos.size())) < 0)
		return -1;
	return ZEPAUserAlloc(ppUser, name.c_str(), sp->szPasswd, uid, gid, gecos.data(),
	                     home.c_str(), shell.c_str(), sp->expire, hasMail ? mail.c_str() : nullptr,
	                     privilege);
}

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "account_txn.h"
#include "file_rewrite.h"
#include "molb_unicode.h"
#include "updater.h"
#include "zepa_group_db.h"
#include "zepa_user_db.h"

namespace {

// The key the account indexes file a name under; false for a name no key can hold.
bool NameKey(const char *szName, char (&szKey)[ZEPA_USER_KEY_SIZE])
{
	int32_t cb = MOLBUnicodeUTF8StrUpper(szName, szKey, sizeof szKey);
	return cb > 0 && cb < static_cast<int32_t>(sizeof szKey);
}

} // namespace

int UPDTFindAccount(const char *szFile, const char *szName, long *pId)
{
	char szWanted[ZEPA_USER_KEY_SIZE];
	if (szName == NULL || !NameKey(szName, szWanted))
		return -1;
	// the files as a change a killed process left would have them are no answer: the
	// change is rolled back first, as every account operation does
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	molb::FilePtr file(fopen(szFile, "re"));
	if (!file)
		return errno == ENOENT ? 0 : -1;
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string line(reader.View());
		if (line.empty() || line[0] == '#')
			continue;
		size_t c1 = line.find(':');
		size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
		if (c2 == std::string::npos)
			continue;
		char szKey[ZEPA_USER_KEY_SIZE];
		if (!NameKey(line.substr(0, c1).c_str(), szKey) || strcmp(szKey, szWanted) != 0)
			continue;
		if (pId != NULL)
			*pId = strtol(line.c_str() + c2 + 1, NULL, 10);
		return 1;
	}
	return reader.Failed() ? -1 : 0;
}

// getpwnam() knows only the exact spelling; the user index files every spelling of a
// name under one key, so a second account of that name would overwrite the first.
int UPDTFindUser(const char *szName, long *pId)
{
	// a change a killed process left is rolled back before the files are read
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	if (const struct passwd *pw = getpwnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(pw->pw_uid);
		return 1;
	}
	return UPDTFindAccount(ZEPA_PASSWD_FILE, szName, pId);
}

// As for users: the group index files every spelling of a name under one key.
int UPDTFindGroup(const char *szName, long *pId)
{
	// a change a killed process left is rolled back before the files are read
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	if (const struct group *gr = getgrnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(gr->gr_gid);
		return 1;
	}
	return UPDTFindAccount(ZEPA_GROUP_FILE, szName, pId);
}

void UPDTEnsureUserConf(void)
{
	constexpr char kUserConf[] = ZEPA_USER_CONF_FILE;
	if (access(kUserConf, F_OK) == 0 || errno != ENOENT)
		return;
	// One of the account files: made inside an account change, or the roll-back of a
	// change a killed process left would remove it again.
	if (!UPDTAccountChangeBegin(true))
		return;
	molb::FileRewrite empty(kUserConf);
	UPDTAccountChangeEnd(empty.Begin() == 0 && empty.Commit() == 0);
}

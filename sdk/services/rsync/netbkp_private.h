/* Private helpers of the rsync server accounts. */
#ifndef ZEPA_NETBKP_PRIVATE_H
#define ZEPA_NETBKP_PRIVATE_H

#include <string.h>
#include <strings.h>
#include <sys/types.h>

#include "zepa_netbkp.h"

namespace netbkp {

constexpr char kConf[] = ZEPA_RSYNCD_CONF_FILE;
constexpr char kSecrets[] = ZEPA_RSYNCD_SECRETS_FILE;
constexpr char kScript[] = ZEPA_RSYNCD_SCRIPT;
/* How long a change waits for another to end: its pause and two runs of the script. */
constexpr int kLockSeconds = 15;
/* The steps of a change report under the name of the change. */
constexpr char kSetSource[] = "netbkp_set_server_passwd";

constexpr size_t kNameMax = 14;
/* A secrets line with its NUL. */
constexpr int kSecretLineSize = 3090;
/* The "auth users" line with its NUL. */
constexpr int kAuthLineSize = 128;

inline const char *AsAccount(const char *szName)
{
	return szName != NULL && strcmp(szName, "admin") == 0 ? "root" : szName;
}

/* Stands on the "auth users" line of a module without accounts, so that the daemon
 * still asks for a password; it never gets a secret. */
constexpr char kPlaceholder[] = "nobody";

/* A name that stands as itself on both files: the daemon splits "auth users" at commas
 * and blanks, reads '*', '?', '[' and '\\' as a pattern and a leading '@' as a group,
 * and the secrets line ends the name at its first ':'. */
inline bool IsAccountName(const char *szName)
{
	size_t len = strlen(szName);
	if (len == 0 || len > kNameMax || szName[0] == '@' || strpbrk(szName, ":,*?[\\") != NULL ||
	    strcasecmp(szName, kPlaceholder) == 0)
		return false;
	for (size_t i = 0; i < len; i++) {
		unsigned char c = static_cast<unsigned char>(szName[i]);
		if (c <= ' ' || c == 0x7F)
			return false;
	}
	return true;
}

/* "name:" of a checked name. */
struct LineKey {
	char sz[kNameMax + 2];
	explicit LineKey(const char *szName)
	{
		size_t len = strnlen(szName, kNameMax);
		memcpy(sz, szName, len);
		sz[len] = ':';
		sz[len + 1] = '\0';
	}
	bool Starts(const char *szLine) const { return strncmp(szLine, sz, strlen(sz)) == 0; }
};

} // namespace netbkp

#endif

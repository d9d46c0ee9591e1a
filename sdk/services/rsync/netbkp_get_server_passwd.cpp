#include <string.h>
#include <syslog.h>

#include "molb_file.h"
#include "netbkp_private.h"
#include "zepa_netbkp.h"

namespace {

struct SecretLine {
	char sz[netbkp::kSecretLineSize] = {};
	~SecretLine() { explicit_bzero(sz, sizeof sz); }
};

}

int ZEPANetBackupGetServerPasswd(const char *szName, char *szBuf, int cbBuf)
{
	if (szName == NULL || szBuf == NULL || cbBuf < 0)
		return -1;
	szName = netbkp::AsAccount(szName);
	/* A longer name would lose its ':' and find another account's line. */
	if (!netbkp::IsAccountName(szName)) {
		syslog(LOG_ERR, "%s(%d):can not get rsync server password! ", MOLB_SOURCE, __LINE__);
		return -1;
	}
	netbkp::LineKey key(szName);
	SecretLine line;
	if (MOLBFileGetLine(netbkp::kSecrets, key.sz, line.sz, sizeof line.sz, OP_FIND_PREFIX) <= 0) {
		syslog(LOG_ERR, "%s(%d):can not get rsync server password! ", MOLB_SOURCE, __LINE__);
		return -1;
	}
	const char *szSecret = strchr(line.sz, ':') + 1;
	size_t len = strcspn(szSecret, "\n");
	/* An empty secret lets an empty password in; a cut one would be stored back wrong. */
	if (len == 0 || len >= static_cast<size_t>(cbBuf)) {
		syslog(LOG_ERR, "%s(%d):can not get rsync server password! ", MOLB_SOURCE, __LINE__);
		return -1;
	}
	memcpy(szBuf, szSecret, len);
	szBuf[len] = '\0';
	return 0;
}

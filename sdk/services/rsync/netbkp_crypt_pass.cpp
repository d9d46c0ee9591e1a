#include <crypt.h>
#include <string.h>
#include <syslog.h>

#include "zepa_netbkp.h"

int ZEPANetBkpCryptPass(const char *szPassword, char *szBuf, int cbBuf)
{
	if (szPassword == NULL || szBuf == NULL || cbBuf < 0)
		return -1;
	memset(szBuf, 0, static_cast<size_t>(cbBuf));
	/* A two-character salt selects the traditional DES form; the rest of "tirk" is
	 * ignored. A failing crypt() answers "*0" or the like. */
	const char *szHash = crypt(szPassword, "tirk");
	if (szHash == NULL || strlen(szHash) != 13 || strncmp(szHash, "ti", 2) != 0) {
		syslog(LOG_ERR, "%s(%d): crypt() failed!!", __func__, __LINE__);
		return -1;
	}
	/* A hash cut short would never match again. */
	if (cbBuf <= 13) {
		syslog(LOG_ERR, "%s(%d): buffer too small!!", __func__, __LINE__);
		return -1;
	}
	memcpy(szBuf, szHash, 14);
	return 0;
}

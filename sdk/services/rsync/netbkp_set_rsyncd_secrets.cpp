#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "molb_error.h"
#include "netbkp_private.h"
#include "zepa_netbkp.h"

namespace {

using netbkp::kSecrets;
using netbkp::kSetSource;

constexpr mode_t kMode = 0640;
constexpr gid_t kGroup = 25;

struct Entry {
	char sz[netbkp::kSecretLineSize] = {};
	~Entry() { explicit_bzero(sz, sizeof sz); }
};

/* The file is made beside its place and renamed into place whole; the temporary is
 * open to its owner alone until it takes the daemon's owner and mode. */
int Create(const char *szEntry)
{
	molb::FileRewrite file(kSecrets);
	file.SetOwnerMode(0, kGroup, kMode);
	if (file.Begin() != 0) {
		syslog(LOG_ERR, "%s %s(%d): ZEPAFOpen(%s, \"w\") failed! error_code[%d]=[%m]", kSetSource,
		       "NetBackupSetRsyncdSecrets", __LINE__, kSecrets, errno);
		return -1;
	}
	if (file.WriteLine(szEntry) != 0 || file.Commit() != 0) {
		syslog(LOG_ERR, "%s: %s(%d) - writing %s failed! error_code[%d]=[%m]", kSetSource,
		       "NetBackupSetRsyncdSecrets", __LINE__, kSecrets, errno);
		return -1;
	}
	return 0;
}

}

int NetBackupSetRsyncdSecrets(const char *szOldName, const char *szNewName, const char *szSecret)
{
	if (szNewName == NULL || szSecret == NULL) {
		syslog(LOG_ERR, "%s %s(%d) : bad parameters", kSetSource, __func__, __LINE__);
		return -1;
	}
	Entry entry;
	int n = snprintf(entry.sz, sizeof entry.sz, "%s:%s", szNewName, szSecret);
	if (n < 0 || static_cast<size_t>(n) >= sizeof entry.sz) {
		syslog(LOG_ERR, "%s %s(%d) : bad parameters", kSetSource, __func__, __LINE__);
		return -1;
	}
	struct stat st {};
	if (lstat(kSecrets, &st) != 0) {
		if (errno == ENOENT)
			return Create(entry.sz);
		syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]", kSetSource, __func__,
		       __LINE__, kSecrets, errno);
		return -1;
	}

	const char *szFor = szOldName != NULL ? szOldName : szNewName;
	const char *szVerb = szOldName != NULL ? "set" : "add";
	netbkp::LineKey newKey(szNewName), oldKey(szFor);
	/* The daemon refuses a secrets file open to others, whatever an older build left. */
	molb::FileRewrite rw(kSecrets);
	rw.SetOwnerMode(0, kGroup, kMode);
	if (rw.Open() != 0 || rw.Begin() != 0) {
		syslog(LOG_ERR, "%s %s(%d):can not %s %s's password", kSetSource, __func__, __LINE__,
		       szVerb, szFor);
		return -1;
	}
	/* One line per account: a second line of the same name would never be read, and a
	 * stale one left behind could outlive the account. */
	bool written = false, failed = false;
	while (!failed && rw.NextLine()) {
		const char *szLine = rw.Line().Text();
		if (!newKey.Starts(szLine) && !oldKey.Starts(szLine))
			failed = rw.CopyLine() != 0;
		else if (!written) {
			failed = rw.WriteLine(entry.sz) != 0;
			written = true;
		}
	}
	if (failed || rw.CheckEnd(MOLB_ERR_READ) != 0 ||
	    (!written && (rw.EndLastLine() != 0 || rw.WriteLine(entry.sz) != 0)) || rw.Commit() != 0) {
		syslog(LOG_ERR, "%s %s(%d):can not %s %s's password", kSetSource, __func__, __LINE__,
		       szVerb, szFor);
		return -1;
	}
	return 0;
}

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "fault_sim.h"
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

int Restrict(int fd)
{
	return MOLB_FAULT(MOLB_FAULT_FCHOWN) || fchown(fd, 0, kGroup) != 0 ||
	               MOLB_FAULT(MOLB_FAULT_FCHMOD) || fchmod(fd, kMode) != 0
	           ? -1
	           : 0;
}

/* The file is made beside its place, restricted before the secret goes in, and renamed
 * into place whole: at no moment can anyone else read it. */
int Create(const char *szEntry)
{
	char szTemp[] = "/etc/rsyncd.secrets.XXXXXX";
	int fd = mkostemp(szTemp, O_CLOEXEC);
	if (fd < 0) {
		syslog(LOG_ERR, "%s %s(%d): ZEPAFOpen(%s, \"w\") failed! error_code[%d]=[%m]", kSetSource,
		       "NetBackupSetRsyncdSecrets", __LINE__, kSecrets, errno);
		return -1;
	}
	FILE *file = Restrict(fd) == 0 ? fdopen(fd, "w") : NULL;
	if (file == NULL) {
		syslog(LOG_ERR, "%s %s(%d): ZEPAFOpen(%s, \"w\") failed! error_code[%d]=[%m]", kSetSource,
		       "NetBackupSetRsyncdSecrets", __LINE__, kSecrets, errno);
		close(fd);
		unlink(szTemp);
		return -1;
	}
	bool written = fprintf(file, "%s\n", szEntry) >= 0 && molb::SyncStream(file) == 0;
	if (molb::CloseStream(file) != 0)
		written = false;
	if (!written || rename(szTemp, kSecrets) != 0) {
		syslog(LOG_ERR, "%s: %s(%d) - writing %s failed! error_code[%d]=[%m]", kSetSource,
		       "NetBackupSetRsyncdSecrets", __LINE__, kSecrets, errno);
		unlink(szTemp);
		return -1;
	}
	return 0;
}

/* The file as it stands is first closed to others, so that the copy, which takes its
 * owner and mode, is never more open than 0640 either. */
int RestrictInPlace()
{
	int fd = open(kSecrets, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	struct stat st {};
	int rc = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? Restrict(fd) : -1;
	int savedErrno = errno;
	if (fd >= 0)
		close(fd);
	errno = savedErrno;
	return rc;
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
	molb::FileRewrite rw(kSecrets);
	if (RestrictInPlace() != 0 || rw.Open() != 0 || rw.Begin() != 0) {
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

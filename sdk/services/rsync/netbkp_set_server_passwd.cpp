#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "account_txn.h"
#include "error_state.h"
#include "molb_file.h"
#include "molb_proc.h"
#include "netbkp_private.h"
#include "zepa_netbkp.h"

namespace {

using netbkp::kConf;

constexpr char kSecretsLine[] = "secrets file = /etc/rsyncd.secrets";

bool IsSecret(const char *szSecret)
{
	return szSecret[0] != '\0' && strpbrk(szSecret, "\r\n") == NULL;
}

int SetSecretsFileLine()
{
	char szLine[256] = {};
	int32_t rc = MOLBFileGetLine(kConf, kSecretsLine, szLine, sizeof szLine, 0);
	if (rc < 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBFileGetLine(szFile=[%s], szKey=[%s]) failed", MOLB_SOURCE,
		       "ZEPANetBackupSetServerPasswd", __LINE__, kConf, kSecretsLine);
		return -1;
	}
	if (rc == 0 && MOLBFileAddLine(kConf, NULL, kSecretsLine, OP_ADD_AFTER) < 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBFileAddLine(szFile=[%s], szLine=[%s]) failed", MOLB_SOURCE,
		       "ZEPANetBackupSetServerPasswd", __LINE__, kConf, kSecretsLine);
		return -1;
	}
	return 0;
}

int ChangeFiles(const char *szOldName, const char *szNewName, const char *szSecret, int op)
{
	if (NetBackupSetAuthUser(szOldName, szNewName, op) != 0 || SetSecretsFileLine() != 0)
		return -1;
	if (op == 3)
		return NetBackupDelSecret(szOldName);
	return NetBackupSetRsyncdSecrets(szOldName, szNewName, szSecret);
}

}

int ZEPANetBackupSetServerPasswd(const char *szOldName, const char *szNewName,
                                 const char *szSecret, int op)
{
	bool given = (op == 1 && szNewName != NULL && szSecret != NULL) ||
	             (op == 2 && szOldName != NULL && szNewName != NULL && szSecret != NULL) ||
	             (op == 3 && szOldName != NULL);
	if (!given) {
		syslog(LOG_ERR, "%s %s(%d) : bad parameters", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	if (op == 1)
		szOldName = NULL;
	if (op == 3)
		szNewName = szSecret = NULL;
	szOldName = netbkp::AsAccount(szOldName);
	szNewName = netbkp::AsAccount(szNewName);
	/* Refused before the daemon stops: nothing of a bad change is written. */
	if ((szOldName != NULL && !netbkp::IsAccountName(szOldName)) ||
	    (szNewName != NULL && !netbkp::IsAccountName(szNewName)) ||
	    (szSecret != NULL && (!IsSecret(szSecret) ||
	                          strlen(szNewName) + 1 + strlen(szSecret) >= netbkp::kSecretLineSize))) {
		syslog(LOG_ERR, "%s %s(%d) : bad parameters", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}

	/* both files are account files: a user change cut off is finished first, so that its
	 * roll-back never undoes this one, and none runs meanwhile */
	zepa_accounts::AccountLock accounts;
	if (accounts.Take(MOLB_LOCK_ACCOUNTS, MOLB_LOCK_EX) < 0) {
		syslog(LOG_ERR, "%s %s(%d): the account locks are busy", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	/* the rsync lock, held for the whole change: two changes of the files at once would
	 * each write its own over the other's */
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_RSYNC | MOLB_LOCK_EX, netbkp::kLockSeconds) != 0) {
		syslog(LOG_ERR, "%s %s(%d): failed to lock rsync accounts (0x%04X)", MOLB_SOURCE, __func__,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	netbkp::DaemonGuard daemon;
	daemon.Stop();
	/* the files are account files: one change of the account set, joined inside a user
	 * change, so that one record and one set of copies ever names them */
	zepa_accounts::AccountChange change;
	if (change.Begin() != 0) {
		syslog(LOG_ERR, "%s %s(%d): cannot begin the change (0x%04X)", MOLB_SOURCE, __func__,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	int rc = ChangeFiles(szOldName, szNewName, szSecret, op);
	if (rc == 0 && change.Commit() != 0)
		rc = -1;
	change.RollBack();
	daemon.Start();
	return rc;
}

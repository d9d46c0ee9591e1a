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

/* Once stopped, the daemon is started again however the change ends. */
struct DaemonStopped {
	~DaemonStopped()
	{
		/* the change's own failure is what the caller reads, not the restart's */
		MOLBErrorKept kept;
		sleep(2);
		if (ZEPAProcExec(netbkp::kScript, "start") < 0)
			syslog(LOG_ERR, "%s:%d(%s): failed to start S84rsyncd.sh.", MOLB_SOURCE, __LINE__,
			       "ZEPANetBackupSetServerPasswd");
	}
};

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
	zepa_accounts::AccountLock lock;
	if (lock.Take(MOLB_LOCK_ACCOUNTS, MOLB_LOCK_EX) < 0) {
		syslog(LOG_ERR, "%s %s(%d): the account locks are busy", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	if (ZEPAProcExec(netbkp::kScript, "stop") < 0)
		syslog(LOG_ERR, "%s %s(%d): failed to stop S84rsyncd.sh.", MOLB_SOURCE, __func__, __LINE__);
	DaemonStopped restart;
	/* the "auth users" entry and its secret: a kill between them is rolled back */
	zepa_accounts::AccountChange change;
	if (change.Begin() != 0)
		return -1;
	int rc = NetBackupSetAuthUser(szOldName, szNewName, op) != 0 || SetSecretsFileLine() != 0
	             ? -1
	         : op == 3 ? NetBackupDelSecret(szOldName)
	                   : NetBackupSetRsyncdSecrets(szOldName, szNewName, szSecret);
	if (rc != 0) {
		/* a step that failed keeps what the steps before it wrote, as it always did */
		MOLBErrorKept kept;
		change.Commit();
		return rc;
	}
	return change.Commit();
}

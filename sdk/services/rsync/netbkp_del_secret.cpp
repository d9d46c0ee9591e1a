#include <errno.h>
#include <syslog.h>

#include "file_rewrite.h"
#include "molb_error.h"
#include "netbkp_private.h"
#include "zepa_netbkp.h"

int NetBackupDelSecret(const char *szName)
{
	if (szName == NULL || !netbkp::IsAccountName(szName))
		return -1;
	netbkp::LineKey key(szName);
	molb::FileRewrite rw(netbkp::kSecrets);
	int rc = rw.Open("r", molb::FileRewrite::kMissingReported);
	/* No file holds no secret: the account is gone already. */
	if (rc == molb::FileRewrite::kMissing)
		return 0;
	if (rc != 0) {
		syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]\n", MOLB_SOURCE, __func__,
		       __LINE__, netbkp::kSecrets, errno);
		return -1;
	}
	bool found = false;
	while (!found && rw.NextLine())
		found = key.Starts(rw.Line().Text());
	bool failed = !found && rw.CheckEnd(MOLB_ERR_READ) != 0;
	if (found && rw.Begin() == 0) {
		/* Every line of the name: the daemon reads the first, and one left behind would
		 * still let the old secret in. */
		while (!failed && rw.NextLine())
			failed = !key.Starts(rw.Line().Text()) && rw.CopyLine() != 0;
		failed = failed || rw.CheckEnd(MOLB_ERR_READ) != 0 || rw.Commit() != 0;
	} else if (found) {
		failed = true;
	}
	if (failed) {
		syslog(LOG_ERR, "%s %s(%d): MOLBFileSetLine(szFile=[%s], szKey=[%s]) failed (Delete Failed)",
		       MOLB_SOURCE, __func__, __LINE__, netbkp::kSecrets, szName);
		return -1;
	}
	return 0;
}

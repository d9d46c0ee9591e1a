#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "fixup_rsync_files.h"
#include "fixups.h"
#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"
#include "zepa_netbkp.h"

void UpdateRsyncdConf(void)
{
	const char szConf[] = ZEPA_RSYNCD_CONF_FILE;
	// Beside a library change of the rsync accounts the line would be written over.
	// The modes too: a roll-back puts them back under the same locks.
	UPDTRsyncFilesHeld held;
	if (!held)
		return;
	{
		char szLine[64] = {};
		int32_t r = MOLBFileGetLine(szConf, "use chroot = no", szLine, sizeof szLine, 0);
		if (r > 0) {
			chmod(szConf, 0644);
		} else if (r == 0) {
			if (MOLBFileAddLine(szConf, "lock file =", "use chroot = no", OP_ADD_AFTER) >= 0) {
				chmod(szConf, 0644);
			} else {
				syslog(LOG_ERR, "%s:%d(%s) MOLBFileAddLine(%s) fail, errno=[0x%04X]", UPDT_SOURCE,
				       __LINE__, __func__, szConf, MOLBErrorGet());
				// a rename that went through before a later step failed is taken back
				held.End(false);
			}
		}
	}
	chmod(ZEPA_RSYNCD_SECRETS_FILE, 0640);
	(void)chown(ZEPA_RSYNCD_SECRETS_FILE, 0, 25);
}

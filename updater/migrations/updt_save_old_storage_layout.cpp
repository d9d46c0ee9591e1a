/*
 * Removes /etc/rc and /etc/fstab and copies the old /writeable configs and logs into s@vedconfig
 * on the data volume. Every step runs even after one fails, and any failure makes the result -1.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>

#include <string>

#include "migrations_private.h"

namespace {

bool RunCommand(const std::string &cmd)
{
	int status = system(cmd.c_str());
	// system() gives -1 when no shell ran; only a normal exit with status 0 counts as success.
	if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return true;
	syslog(LOG_ERR, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", UPDT_SOURCE,
	       __LINE__, kUpdtUpdateConfigFunc, cmd.c_str(), errno, strerror(errno));
	return false;
}

} // namespace

// Configuration and logs of the old "/writeable" layout, kept on the data volume.
int UPDTSaveOldStorageLayout(void)
{
	bool ok = true;
	if (!UPDTRemoveObsoleteFile("/etc/rc")) {
		syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/rc, errno=(%d)[%s]", UPDT_SOURCE,
		       __LINE__, kUpdtUpdateConfigFunc, errno, strerror(errno));
		ok = false;
	}
	if (!UPDTRemoveObsoleteFile("/etc/fstab")) {
		syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/fstab, errno=(%d)[%s]", UPDT_SOURCE,
		       __LINE__, kUpdtUpdateConfigFunc, errno, strerror(errno));
		ok = false;
	}
	const std::string saved = UPDTShellQuote(std::string(gszVolumePath) + "/s@vedconfig");
	ok = RunCommand("/bin/mkdir -p " + saved) && ok;
	// The target path is quoted, while the globs stay bare so the shell expands them.
	ok = RunCommand("/bin/cp -a /writeable/configs/* /writeable/logs/* " + saved) && ok;
	return ok ? 0 : -1;
}

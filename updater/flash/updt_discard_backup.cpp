#include <syslog.h>

#include <vector>

#include "patch_private.h"

void UPDTDiscardBackup(const char *func, bool flashWhole, const char *outcome)
{
	std::vector<FISENTRY> entries;
	int state = UPDTReadBackupRecord(&entries);
	// A complete backup of a flash that is not whole now is the only way back to it.
	if (state != UPDT_BACKUP_NONE && (!flashWhole || state < 0 ||
	                                  ((state == UPDT_BACKUP_COMPLETE ||
	                                    state == UPDT_BACKUP_WRITTEN) &&
	                                   !UPDTRecordFlashWhole(func, outcome)))) {
		syslog(LOG_ERR, "%s(%d): backup kept in %s", func, __LINE__, UPDTBackupDir().c_str());
		return;
	}
	char cmd[256];
	if (!UPDTFormatCommand(cmd, sizeof cmd, func, "/bin/rm -rf %s",
	                       UPDTShellQuote(UPDTBackupDir()).c_str()))
		return;
	syslog(LOG_ERR, "szCmd=[%s]", cmd);
	if (UPDTExecute(cmd) == 0)
		UPDTRemoveFile(func, UPDTBackupRecordPath());
}

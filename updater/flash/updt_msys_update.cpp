/*
 * Runs one MSys flash update through its phases: 'P' while writing, 'C' for configuration and 'R'
 * when done. It reads the layout, plans the records, backs up the old partitions unless this is a
 * group update, and writes the new images. A failed write or configuration rolls the flash back,
 * except in a group update. Then any hda1.tgz is moved out of the package and the backup is
 * settled before the exit code returns.
 */
#include <syslog.h>
#include <unistd.h>

#include "patch_private.h"

int UPDTMSysUpdate(char *phase)
{
	FISENTRY entries[8] = {};
	int repartitioned = 0;
	*phase = 'P';
	UPDTSetProgress('P', 0);
	if (UPDTMSysGetPartitionInfo(entries) < 0)
		return UPDT_EXIT_READ_FIS;
	syslog(LOG_ERR, "number of partitions = [%d]", 8);
	for (const FISENTRY &e : entries)
		syslog(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", UPDTEntryName(e).c_str(),
		       (unsigned long)e.flash_base, (unsigned long)e.size, (unsigned long)e.data_length);
	UPDTSetProgress('P', 10);
	if (UPDTMSysInitPatchInfo(entries, 8) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to initialize patch info ", __func__, __LINE__);
		return UPDT_EXIT_PATCH_INFO;
	}
	UPDTSetProgress('P', 20);
	if (!gGroupUpdate && UPDTBackupOldPartition(entries, 8) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to backup old patch info ", __func__, __LINE__);
		return UPDT_EXIT_BACKUP;
	}
	UPDTSetProgress('P', 60);

	int code = UPDT_EXIT_SUCCESS;
	if (UPDTMSysDoPatch(entries, 8, &repartitioned) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to patch new binaries!!", __func__, __LINE__);
		code = UPDT_EXIT_FLASH_WRITE;
	} else {
		// The flash is recorded as written before the configuration phase starts.
		UPDTRecordFlashWritten(__func__);
		syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
		UPDTSetProgress('P', 100);
		*phase = 'C';
		UPDTSetProgress('C', 0);
		if (!gGroupUpdate && UPDTUpdateConfig() == -1)
			code = UPDT_EXIT_CONFIG;
	}
	bool restored = false;
	if (code == UPDT_EXIT_SUCCESS) {
		UPDTSetProgress('C', 100);
	} else {
		if (!gGroupUpdate) {
			// repartitioned tells the roll-back whether the format was reached, so the old sizes
			// are formatted back only then.
			restored = UPDTMSysRollBack(entries, 8, repartitioned) == 0;
			if (!restored)
				syslog(LOG_ERR, "%s: UPDTRollBack() fail", __func__);
			// A flash that holds its backup again is the old one, whatever failed on the way.
			restored = restored || UPDTFlashMatchesBackup(1) == 1;
		}
		syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
	}

	std::string archive = std::string(gszPackageDir) + "/hda1.tgz";
	char cmd[256];
	// The archive is moved whether the update succeeded or failed, and a failed move is only
	// logged.
	if (access(archive.c_str(), F_OK) == 0) {
		std::string target = std::string(gszVolumePath) + "/ZepaUpgrade.tar.gz";
		if (!UPDTFormatCommand(cmd, sizeof cmd, __func__, "/bin/mv -f %s %s",
		                       UPDTShellQuote(archive).c_str(), UPDTShellQuote(target).c_str()) ||
		    UPDTExecute(cmd) < 0)
			syslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", __func__, __LINE__, "hda1.tgz",
			       gszVolumePath, "ZepaUpgrade.tar.gz");
	}
	const bool done = code == UPDT_EXIT_SUCCESS;
	// The record says how the update ended before anyone is told it completed.
	UPDTDiscardBackup(__func__, done || restored, done ? "update completed" : "flash restored");
	if (done) {
		*phase = 'R';
		UPDTSetProgress('R', 0);
		syslog(LOG_ERR, "Congratulation!! The update has been completed!!");
		UPDTWriteLog("Congratulation!! The update has been completed!!");
	}
	// A roll-back that did not finish leaves a flash that is neither: the backup is kept.
	return done || restored || gGroupUpdate ? code : UPDT_EXIT_FLASH_LEFT;
}

// The updater command: checks an unpacked update package against the running
// appliance, rewrites its boot flash and migrates its configuration.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "file_lock_held.h"
#include "fixups.h"
#include "holders.h"
#include "molb_file.h"
#include "molb_proc.h"
#include "mtd.h"
#include "patch.h"
#include "updater.h"
#include "zepa_backup.h"
#include "zepa_external.h"
#include "zepa_net.h"
#include "zepa_netbkp.h"
#include "zepa_platform.h"

namespace {

// What main keeps for itself during one update.
struct Update {
	char phase = 'A';
	int dirFd = -1;
	molb::MallocPtr<FISENTRY> entries;
	int cEntries = 0;
	bool mtuChanged = false;
	bool written = false; // the flash engine began to write: a failure now rolls back
	bool owes = false;    // the record of the owed configuration phase speaks for this run
	char szEth0Mtu[16] = "";
	std::string recordsDir; // records of a run cut off in another folder, settled first
};

// The folder whose records this run reads: its own, or the cut-off run's it settles.
std::string RecordsDir(const Update &u)
{
	return u.recordsDir.empty() ? std::string(gszPackageDir) : u.recordsDir;
}

void SetExtraMessage(const char *szText)
{
	MOLBFileSetKeyValue(SZF_UPDT_MESSAGE, SZK_EXTRA_MSG, szText, "%s=\"%s\"\n");
}

// Files that stay as the update changed them: the user is told which, and that the next
// run of the update puts them back.
void TellFilesLeft(const char *szWhat, const char *szFiles)
{
	std::string text = std::string(szWhat) + ": " + szFiles +
	                   ". Run the update again to put them back.";
	syslog(LOG_ERR, "%s(%d): %s", "main", __LINE__, text.c_str());
	UPDTWriteLog(text.c_str());
	SetExtraMessage(text.c_str());
}

template <size_t N>
void UseLayout(const char *szFisDevice, const PATCHINFO (&records)[N],
               const MTDDEVMAP (&devices)[N], int isTovlin)
{
	snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", szFisDevice);
	std::copy(std::begin(records), std::end(records), gPatchInfoTable);
	std::copy(std::begin(devices), std::end(devices), gMtdDevTable);
	gIsTovlin = isTovlin;
	gPatchCount = (int)N;
}

void ChooseLayout()
{
	if (ZEPAIsTovlinModel() == 1) {
		UseLayout("/dev/mtd5", gTovlinPatchInfoTable, gTovlinMtdDevTable, 1);
		syslog(LOG_ERR, "This is tovlin, gszDevMtdPartition=[%s]", gszDevMtdPartition);
	} else {
		UseLayout("/dev/mtd7", gStdPatchInfoTable, gStdMtdDevTable, 0);
		syslog(LOG_ERR, "This is not tovlin, gszDevMtdPartition=[%s]", gszDevMtdPartition);
	}
}

// The directory of the package: where the command itself lies, else the volume's
// "upd@te". Returns false when the path does not fit.
bool LocatePackageDir(const char *szArgv0)
{
	const char *szSlash = strrchr(szArgv0, '/');
	int n;
	if (szSlash == nullptr)
		n = snprintf(gszPackageDir, sizeof gszPackageDir, "%s/upd@te", gszVolumePath);
	else
		n = snprintf(gszPackageDir, sizeof gszPackageDir, "%.*s", (int)(szSlash - szArgv0),
		             szArgv0);
	return n >= 0 && (size_t)n < sizeof gszPackageDir;
}

// Lowers the eth0 MTU for the flash phase; the saved value goes back at the end. It is
// kept beside the backup record first: a run cut off after the MTU was lowered leaves
// "1500" stored, and the run after it must put back the value from before.
void LowerEth0Mtu(Update &u)
{
	char szSupport[8] = "";
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO_DEFAULT, "supportMTU", szSupport, sizeof szSupport,
	                        0) <= 0 ||
	    strcasecmp(szSupport, "yes") != 0)
		return;
	// Kept where the records of the cut-off run are, while they speak.
	const std::string dir = RecordsDir(u);
	UPDTPackageDirAs folder(dir.c_str());
	if (UPDTKeptEth0Mtu(u.szEth0Mtu, sizeof u.szEth0Mtu) != 1) {
		if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, "eth0_mtu", u.szEth0Mtu, sizeof u.szEth0Mtu,
		                        0) <= 0 ||
		    strcmp(u.szEth0Mtu, UPDT_FLASH_ETH0_MTU) == 0)
			return;
		UPDTKeepEth0Mtu("main", u.szEth0Mtu);
	}
	// Restored whatever the call says: it may have changed the link or stored "eth0_mtu"
	// before it reported a failure.
	ZEPANetSetMTUValue(UPDT_FLASH_ETH0_MTU, "eth0");
	u.mtuChanged = true;
	snprintf(gszSavedEth0Mtu, sizeof gszSavedEth0Mtu, "%s", u.szEth0Mtu);
}

// Kernel buffer, MTU and reboot check; 0 or the exit code.
int PrepareKernel(Update &u)
{
	if (gMtdBufferSupported == 1) {
		LowerEth0Mtu(u);
		if (ZEPAPlatformMtdBuffer(1) != 0) {
			int err = errno;
			syslog(LOG_ERR, "%s(%d): fail to malloc mtd driver buffer, error = %d", "main",
			       __LINE__, err);
			if (err != ENOSYS) {
				SetExtraMessage("Please reboot the system and upgrade immediately.");
				return UPDT_EXIT_MEMORY;
			}
		}
	} else if (!gIsTovlin && !gNoInitrd) {
		struct sysinfo info;
		if (sysinfo(&info) != 0 || info.uptime > 300) {
			SetExtraMessage("To perform upgrade task, you have to REBOOT your Nimbrel first.");
			return UPDT_EXIT_REBOOT;
		}
	}
	return UPDT_EXIT_SUCCESS;
}

// The repairs that must happen before the flash is touched; 0 or the exit code.
int RunFixUps()
{
	const UPDATEFLAGS &f = gUpdateFlags;
	if (f.gRecoverFISDirTable && RecoverFISDirTable_Q7X_V284() < 0)
		return UPDT_EXIT_FLASH_WRITE;
	if (f.gLimitFtpPortRange && UpdateFTPPassivePortRange() < 0)
		return UPDT_EXIT_FTP_PORTS;
	// Its modes are set on the bytes it finds, so they are recorded first like its rename.
	if (f.gRsyncdNoChroot && UPDTNoteFixupMode(ZEPA_RSYNCD_CONF_FILE, 0644, -1, -1) == 0 &&
	    UPDTNoteFixupMode(ZEPA_RSYNCD_SECRETS_FILE, 0640, -1, -1) == 0 &&
	    UPDTNoteFixupMode(ZEPA_RSYNCD_SECRETS_FILE, 0640, 0, 25) == 0)
		UpdateRsyncdConf();
	if (f.gEncodeRsyncdSecrets)
		CheckAndUpdateRsyncdSecrets();
	if (f.gAddAdminToSmmsp)
		CheckAndUpdateSmmspGroup();
	if (f.gMoveUsbBackup)
		UpdateUSBBackupConfig();
	// Its rewrite takes the group's and others' bits off the file in place before the
	// rename: recorded first too, or a run cut off between the two would leave a mode that
	// the next run takes for its user's.
	if (f.gUpdateNetBackup) {
		struct stat st;
		if (lstat(ZEPA_NETBKP_CONF_FILE, &st) != 0 || !S_ISREG(st.st_mode) ||
		    UPDTNoteFixupMode(ZEPA_NETBKP_CONF_FILE, st.st_mode & 07777 & 0600, -1, -1) == 0)
			UpdateNetBackupConfig();
	}
	if (f.gConvertCodepage) {
		UpdateCodepage("codepage");
		UpdateCodepage("codepage_mediaservice");
		// under the file's lock, as every writer of it: a key set meanwhile stays
		molb::FileLockHeld lock;
		if (lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) == 0)
			MOLBFileRemoveKey(SZF_ZEPA_INFO, "codepage_apple");
	}
	return UPDT_EXIT_SUCCESS;
}

// The flash phase; 0 or the exit code.
int RunFlash(Update &u)
{
	u.phase = 'P';
	UPDTSetProgress('P', 0);
	int cbEntries = 0;
	if (ZEPAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbEntries) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to get partition info", "main", __LINE__);
		return UPDT_EXIT_READ_FIS;
	}
	u.entries.reset(static_cast<FISENTRY *>(malloc(cbEntries > 0 ? cbEntries : 1)));
	if (!u.entries) {
		syslog(LOG_ERR, "%s(%d): malloc fail, errno = %d", "main", __LINE__, errno);
		return UPDT_EXIT_NO_SPACE;
	}
	u.cEntries = ZEPAMTDGetPartitionInfo(gszDevMtdPartition, u.entries.get(), cbEntries,
	                                     &cbEntries);
	if (u.cEntries < 0) {
		syslog(LOG_ERR, "%s(%d): fail to get partition info", "main", __LINE__);
		return UPDT_EXIT_READ_FIS;
	}
	syslog(LOG_ERR, "number of partitions = [%d]", u.cEntries);
	for (int i = 0; i < u.cEntries; i++) {
		const FISENTRY &e = u.entries.get()[i];
		syslog(LOG_ERR, "[%.16s]  0x%08lX  0x%08lX  0x%08lX\n", e.name,
		       (unsigned long)e.flash_base, (unsigned long)e.size,
		       (unsigned long)e.data_length);
	}
	UPDTSetProgress('P', 10);
	if (UPDTInitPatchInfo(u.entries.get(), u.cEntries) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to initialize patch info ", "main", __LINE__);
		return UPDT_EXIT_PATCH_INFO;
	}
	UPDTSetProgress('P', 20);
	if (!gGroupUpdate && UPDTBackupOldPartition(u.entries.get(), u.cEntries) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to backup old patch info ", "main", __LINE__);
		return UPDT_EXIT_BACKUP;
	}
	UPDTSetProgress('P', 60);
	// The configuration phase is owed from before the first new image: a run cut off
	// anywhere after it, the new flash booted, leaves the debt to whichever run comes next.
	if (!gGroupUpdate) {
		if (UPDTOweConfig("main") < 0)
			return UPDT_EXIT_BACKUP;
		u.owes = true;
	}
	u.written = true;
	if (UPDTDoPatch(u.entries.get(), u.cEntries) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to patch new binaries!!", "main", __LINE__);
		return UPDT_EXIT_FLASH_WRITE;
	}
	// A run cut off from here on left the new flash whole: once it is booted, the next
	// run of this package finishes the configuration phase.
	UPDTRecordFlashWritten("main");
	syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "main", __LINE__);
	UPDTSetProgress('P', 100);
	return UPDT_EXIT_SUCCESS;
}

// A roll-back that reported a failure may still have put every byte back (a step after
// the last write failed, or a package image overwrote what a later step reads): the
// flash that holds its backup is the old one.
bool FlashIsTheOld(bool msys)
{
	if (UPDTFlashMatchesBackup(msys) != 1)
		return false;
	syslog(LOG_ERR, "%s(%d): the flash holds its backup again: it is the old flash", "main",
	       __LINE__);
	return true;
}

// The old flash is not back: the backup is its only copy, and a restart would boot what
// the failed update left.
void TellFlashLeft()
{
	SetExtraMessage("The update failed and the old flash could not be put back whole. Do not "
	                "restart the appliance: keep the b@ckup folder of the update package and "
	                "run the update again, which puts the old flash back from it first.");
}

// The roll-back road after a failed write or migration. The backup folder goes only when
// every partition came back: otherwise it is the only copy of the old flash, and the code
// must not say the flash was rolled back.
int RollBackFlash(Update &u, int code)
{
	bool restored = false;
	if (!gGroupUpdate) {
		restored = UPDTRollBack(u.entries.get(), u.cEntries) == 0;
		if (!restored)
			syslog(LOG_ERR, "%s: UPDTRollBack() fail", "main");
		restored = restored || FlashIsTheOld(false);
	}
	syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "main", __LINE__);
	UPDTDiscardBackup("main", restored, "flash restored");
	if (restored || gGroupUpdate)
		return code;
	TellFlashLeft();
	return UPDT_EXIT_FLASH_LEFT;
}

// The migrations of the configuration phase, by gUpdateFlags; 0 or the exit code.
int RunMigrations()
{
	const UPDATEFLAGS &f = gUpdateFlags;
	if (f.gChmodPhotoEaDir)
		(void)!system("/usr/bin/find /var/services/photo/ -type d -name @eaDir -exec "
		              "/bin/chmod -R 777 \"{}\" \\;");
	if (f.gPhotoDbUpdate > 0 || f.gDropMediaServerDb == 1 || f.gDumpPgsqlDb == 1) {
		// 255: the script could not be run at all, which is no start either.
		int status = ZEPAProcExec("/usr/zepa/etc/rc.d/S20pgsql.sh", "start");
		if (status < 0 || status == 255)
			syslog(LOG_ERR, "%s: %d: failed to start postgre database.", "main", __LINE__);
		UpdatePhotoDatabase();
	}
	return UPDTUpdateConfig() == -1 ? UPDT_EXIT_CONFIG : UPDT_EXIT_SUCCESS;
}

// The configuration phase; 0 or the exit code. An owed phase runs its migrations also
// in a group update: they are the debt of the update that wrote the flash.
int RunConfig(Update &u, bool owed = false)
{
	u.phase = 'C';
	UPDTSetProgress('C', 0);
	if (!gGroupUpdate || owed) {
		if (int code = RunMigrations(); code != UPDT_EXIT_SUCCESS)
			return code;
	}
	UPDTSetProgress('C', 100);
	return UPDT_EXIT_SUCCESS;
}

bool SyncFolderOf(const std::string &path)
{
	std::string folder = path.substr(0, path.rfind('/'));
	molb::Fd fd(open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	return fd.get() >= 0 && fsync(fd.get()) == 0;
}

// What a command made or moved at path, with the folder's entry, is on the disk before
// the records that would let a run cut off after a power cut redo it go.
void SyncMade(const std::string &path)
{
	molb::Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	if (fd.get() < 0 || fsync(fd.get()) != 0 || !SyncFolderOf(path))
		syslog(LOG_ERR, "%s(%d): cannot sync [%s], errno = %d", "main", __LINE__, path.c_str(),
		       errno);
}

// The marker of a clean shutdown belongs to the FIS road only.
void Complete(Update &u, bool marker)
{
	std::string archive = std::string(gszPackageDir) + "/hda1.tgz";
	if (access(archive.c_str(), F_OK) == 0) {
		const std::string moved = std::string(gszVolumePath) + "/ZepaUpgrade.tar.gz";
		std::string cmd = "/bin/mv -f " + UPDTShellQuote(archive) + " " + UPDTShellQuote(moved);
		if (UPDTExecute(cmd.c_str()) != 0)
			syslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", "main", __LINE__, "hda1.tgz",
			       gszVolumePath, "ZepaUpgrade.tar.gz");
		else if (SyncMade(moved); !SyncFolderOf(archive))
			syslog(LOG_ERR, "%s(%d): cannot sync [%s], errno = %d", "main", __LINE__,
			       gszPackageDir, errno);
	}
	if (marker && gNoInitrd) {
		if (ZEPAIsSupportRaid())
			(void)!system("mount /dev/md0 /tmpRoot");
		else
			(void)!system("mount /dev/hda1 /tmpRoot");
		(void)!system("touch /tmpRoot/.NormalShutdown");
		SyncMade("/tmpRoot/.NormalShutdown");
	} else if (marker) {
		(void)!system("touch /.NormalShutdown");
		SyncMade("/.NormalShutdown");
	}
	// The record says the update completed before anyone is told: a run cut off after
	// the announcement must not find a backup that still speaks for the old flash.
	UPDTDiscardBackup("main", true, "update completed");
	// Only now: a run cut off before it does the owed phase again, which ends the same.
	if (u.owes)
		UPDTForgetOwedConfig("main");
	u.phase = 'R';
	UPDTSetProgress('R', 0);
	syslog(LOG_ERR, "Congratulation!! The update has been completed!!");
	UPDTWriteLog("Congratulation!! The update has been completed!!");
}

// The build number a version file gives, 0 when it gives none.
int BuildOf(const std::string &versionFile)
{
	char szBuild[16] = "";
	// A package's file may be anything: one that is no plain file gives no build.
	if (UPDTIsPlainFile(versionFile.c_str()) != 1 ||
	    MOLBFileGetKeyValue(versionFile.c_str(), "buildnumber", szBuild, sizeof szBuild, 0) <= 0)
		return 0;
	return (int)strtol(szBuild, nullptr, 10);
}

int PackageBuild()
{
	return BuildOf(std::string(gszPackageDir) + "/VERSION");
}

// Whether the installed system is the build of this package: its flash was written and
// booted.
bool PackageIsInstalled()
{
	int installed = BuildOf(SZF_SYSTEM_VERSION);
	return installed > 0 && installed == PackageBuild();
}

constexpr char kOwedFailed[] =
	"The configuration of the firmware an earlier update installed could not be completed. "
	"Run the update again; it completes that configuration before anything else.";

// Takes the owed phase's migrations, and the eth0 MTU it is to put back, as this run's.
void TakeOwed(Update &u, const UPDTOWEDCONFIG &owed)
{
	gUpdateFlags = owed.flags;
	snprintf(gszSavedEth0Mtu, sizeof gszSavedEth0Mtu, "%s", owed.szEth0Mtu);
	// The run that lowered it left "1500"; a value set since is the user's and stays.
	char szNow[16] = "";
	if (owed.szEth0Mtu[0] != '\0' &&
	    MOLBFileGetKeyValue(SZF_ZEPA_INFO, "eth0_mtu", szNow, sizeof szNow, 0) > 0 &&
	    strcmp(szNow, UPDT_FLASH_ETH0_MTU) == 0) {
		u.mtuChanged = true;
		snprintf(u.szEth0Mtu, sizeof u.szEth0Mtu, "%s", owed.szEth0Mtu);
	}
	// The migrations build on what the fix-ups did: their copies go, as on the way in.
	if (owed.szPackageDir[0] != '\0') {
		UPDTPackageDirAs folder(owed.szPackageDir);
		UPDTDiscardFixupFiles();
	}
}

// What the update that owed the phase leaves behind once it is done: its backup (the
// record says the update completed first), its kept MTU and, while its folder still
// holds its package, the archive it moves.
void SettleOwedFolder(const UPDTOWEDCONFIG &owed)
{
	if (owed.szPackageDir[0] == '\0')
		return;
	UPDTPackageDirAs folder(owed.szPackageDir);
	std::string archive = std::string(gszPackageDir) + "/hda1.tgz";
	if (PackageBuild() == owed.toBuild && access(archive.c_str(), F_OK) == 0) {
		const std::string moved = std::string(gszVolumePath) + "/ZepaUpgrade.tar.gz";
		std::string cmd = "/bin/mv -f " + UPDTShellQuote(archive) + " " + UPDTShellQuote(moved);
		if (UPDTExecute(cmd.c_str()) != 0)
			syslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", "main", __LINE__, "hda1.tgz",
			       gszVolumePath, "ZepaUpgrade.tar.gz");
		else if (SyncMade(moved); !SyncFolderOf(archive))
			syslog(LOG_ERR, "%s(%d): cannot sync [%s], errno = %d", "main", __LINE__,
			       gszPackageDir, errno);
	}
	UPDTDiscardBackup("main", true, "update completed");
	UPDTForgetEth0Mtu("main");
}

// A run cut off between the flash and the end of the configuration phase, and the new
// flash booted since, run again with that package (from its folder or another): the
// configuration phase runs now, with the migrations the old build needed.
int FinishConfig(Update &u, const UPDTOWEDCONFIG &owed)
{
	syslog(LOG_ERR, "%s(%d): the flash of this package is written: its configuration phase "
	       "runs now", "main", __LINE__);
	UPDTWriteLog("The configuration phase of an interrupted update runs now.");
	TakeOwed(u, owed);
	u.owes = true;
	const bool msys = ZEPAMTDIsMSys() == 1;
	int code = RunConfig(u, true);
	if (code == UPDT_EXIT_SUCCESS) {
		if (strcmp(owed.szPackageDir, gszPackageDir) != 0)
			SettleOwedFolder(owed);
		Complete(u, !msys);
		return code;
	}
	// As after any failed migration, the old flash comes back where its backup is kept;
	// without one the new flash stays and the phase stays owed.
	if (!owed.oldFlashKept) {
		SetExtraMessage(kOwedFailed);
		return code;
	}
	UPDTPackageDirAs folder(owed.szPackageDir);
	if (UPDTRestoreInterruptedUpdate(msys) < 0) {
		SetExtraMessage("The configuration of the new firmware failed and the old flash could "
		                "not be restored. Keep the b@ckup folder and run the update again.");
		return UPDT_EXIT_FLASH_LEFT;
	}
	UPDTDiscardBackup("main", true, "flash restored");
	UPDTForgetOwedConfig("main");
	return code;
}

// The phase an earlier update owes, run before this one's own, which the analysis then
// plans from the build that runs now.
int PayOwedConfig(Update &u, const UPDTOWEDCONFIG &owed)
{
	syslog(LOG_ERR, "%s(%d): the update to build %d owes its configuration phase: it runs now",
	       "main", __LINE__, owed.toBuild);
	UPDTWriteLog("The configuration phase of an interrupted update runs now.");
	TakeOwed(u, owed);
	int code = RunMigrations();
	gUpdateFlags = UPDATEFLAGS{};
	gszSavedEth0Mtu[0] = '\0';
	if (code != UPDT_EXIT_SUCCESS) {
		SetExtraMessage(kOwedFailed);
		return code;
	}
	// Back before this run lowers it again, as the update that lowered it would have.
	if (u.mtuChanged) {
		ZEPANetSetMTUValue(u.szEth0Mtu, "eth0");
		u.mtuChanged = false;
		u.szEth0Mtu[0] = '\0';
	}
	SettleOwedFolder(owed);
	UPDTForgetOwedConfig("main");
	UPDTWriteLog("The configuration phase of the interrupted update is completed.");
	return UPDT_EXIT_SUCCESS;
}

// The phase an earlier update owes, when the flash it wrote runs now: the whole of this
// run when this package is that build, else done before this run's own. True when the
// run ends here with code.
bool SettleOwedConfig(Update &u, int &code)
{
	UPDTOWEDCONFIG owed{};
	int state = UPDTOwedConfig(&owed);
	if (state < 0) {
		syslog(LOG_ERR, "%s(%d): [%s] cannot be read", "main", __LINE__, SZF_UPDT_CONFIG_OWED);
		SetExtraMessage("The record of the configuration an earlier update still owes "
		                "(" SZF_UPDT_CONFIG_OWED ") cannot be read. Keep it and run the update "
		                "again; if it stays unreadable, remove it to update without that "
		                "configuration.");
		code = UPDT_EXIT_CONFIG;
		return true;
	}
	if (state != 1)
		return false;
	if (PackageBuild() == owed.toBuild) {
		code = FinishConfig(u, owed);
		return true;
	}
	code = PayOwedConfig(u, owed);
	return code != UPDT_EXIT_SUCCESS;
}

// Whether the folder holds any record of an update (withMtu: the kept eth0 MTU counts).
bool HoldsRecords(const std::string &dir, bool withMtu = true)
{
	UPDTPackageDirAs folder(dir.c_str());
	return UPDTHoldsBackupRecords(withMtu) || UPDTHoldsFixupFiles();
}

// The owed phase recorded for a folder whose backup is settled or dropped, while that
// phase is not due: it speaks for a flash that is gone or an update that ended.
void ForgetOwedOf(const std::string &dir)
{
	UPDTOWEDCONFIG owed{};
	if (UPDTOwedConfig(&owed) == 2 && dir == owed.szPackageDir)
		UPDTForgetOwedConfig("main");
}

// Removes the records of a folder unread: they speak for a flash and files that are no
// longer there. The kept eth0 MTU goes only withMtu: it speaks for no flash, only while
// the lowered value stands.
void DropRecords(const std::string &dir, const char *szWhy, bool withMtu = true)
{
	if (!HoldsRecords(dir, withMtu))
		return;
	syslog(LOG_ERR, "%s(%d): the records in [%s] are dropped: %s", "main", __LINE__, dir.c_str(),
	       szWhy);
	std::string line = "Dropped the records of an earlier update in " + dir + ": " + szWhy;
	UPDTWriteLog(line.c_str());
	{
		UPDTPackageDirAs folder(dir.c_str());
		UPDTDiscardFixupFiles();
		UPDTDropBackupRecords("main", withMtu);
	}
	ForgetOwedOf(dir);
}

// Which records this run takes up: those of the run that wrote last, in whatever folder
// (set in u.recordsDir when it is another), while the build it started from runs; records
// a later update made stale are dropped. Without a name the folder's own are taken as
// they are (left by a build that did not name them). 0 or the exit code.
int FindRecords(Update &u)
{
	char szDir[sizeof gszPackageDir] = "";
	int from = 0;
	const int installed = BuildOf(SZF_SYSTEM_VERSION);
	int state = UPDTRecordsFolder(szDir, sizeof szDir, &from);
	if (state < 0)
		syslog(LOG_ERR, "%s(%d): [%s] cannot be read: the records of this folder are taken",
		       "main", __LINE__, SZF_UPDT_RECORDS);
	if (state == 1) {
		const bool own = strcmp(szDir, gszPackageDir) == 0;
		const bool stale = installed > 0 && from != installed;
		// This folder's records are older than those of the run named. Where that folder
		// holds none (moved or removed since), the name speaks for nothing and this
		// folder's are the latest there are.
		if (!own && (stale || HoldsRecords(szDir)))
			DropRecords(gszPackageDir, "an update that began later left its own elsewhere.");
		if (stale) {
			std::string why = "they were left by an update of build " + std::to_string(from) +
			                  ", and build " + std::to_string(installed) + " runs now.";
			DropRecords(szDir, why.c_str(), false);
		}
		// What is left there (also a kept eth0 MTU alone) is settled before this run's own.
		if (!own && HoldsRecords(szDir)) {
			u.recordsDir = szDir;
			return UPDT_EXIT_SUCCESS;
		}
	}
	// Named before the first record this run writes.
	if (installed > 0 && UPDTClaimRecords("main", installed) < 0)
		return UPDT_EXIT_BACKUP;
	return UPDT_EXIT_SUCCESS;
}

// The cut-off run in another folder is settled (its old flash and files are back): the
// eth0 MTU it kept comes here, this folder is named, and what is left there goes.
int TakeOverRecords(Update &u)
{
	if (u.recordsDir.empty())
		return UPDT_EXIT_SUCCESS;
	if ((u.mtuChanged && UPDTKeepEth0Mtu("main", u.szEth0Mtu) < 0) ||
	    UPDTClaimRecords("main", BuildOf(SZF_SYSTEM_VERSION)) < 0)
		return UPDT_EXIT_BACKUP;
	const std::string dir = u.recordsDir;
	u.recordsDir.clear();
	DropRecords(dir, "the interrupted update they speak for is settled.");
	return UPDT_EXIT_SUCCESS;
}

// Every end that leaves the old flash (never written, or rolled back whole) takes the
// fix-ups' work back with it: the appliance is as it was before the update, with what its
// user changed since. What cannot be put back keeps its copy for the next run, and the
// user is told.
void EndOnOldFlash(const Update &u)
{
	if (char szLeft[512]; UPDTRestoreFixupFiles(szLeft, sizeof szLeft) < 0)
		TellFilesLeft(u.written ? "The flash was rolled back, but files the update changed stay changed"
		                        : "The update stopped before the flash was written, but files it "
		                          "changed stay changed",
		              szLeft);
}

// Everything between the entered package directory and the end processing.
int RunUpdate(Update &u)
{
	if (int code = 0; SettleOwedConfig(u, code))
		return code;
	if (!gGroupUpdate) {
		int code = ErrUPDTIAnalyze_WholeSystem();
		// A backup record of this folder that says the flash is written speaks for the
		// phase too.
		if (code == UPDT_EXIT_VERSION && PackageIsInstalled() && UPDTConfigPending()) {
			UPDTOWEDCONFIG owed{};
			owed.toBuild = PackageBuild();
			owed.flags = gUpdateFlags;
			UPDTKeptEth0Mtu(owed.szEth0Mtu, sizeof owed.szEth0Mtu);
			snprintf(owed.szPackageDir, sizeof owed.szPackageDir, "%s", gszPackageDir);
			owed.oldFlashKept = 1;
			return FinishConfig(u, owed);
		}
		if (code != UPDT_EXIT_SUCCESS) {
			syslog(LOG_ERR, "%s(%d): fail to analyze, error = %d", "main", __LINE__, code);
			return code;
		}
	}
	// A package that writes nothing, or an image that is no plain file, is refused before
	// the first change: the update would end over an untouched flash, or wait forever on a
	// FIFO after its backup.
	if (int code = UPDTCheckPackageImages(); code != UPDT_EXIT_SUCCESS)
		return code;
	if (!gGroupUpdate)
		UPDTSetProgress('A', 100);
	if (int code = FindRecords(u); code != UPDT_EXIT_SUCCESS)
		return code;
	if (int code = PrepareKernel(u); code != UPDT_EXIT_SUCCESS)
		return code;
	bool msys = ZEPAMTDIsMSys() == 1;
	{
		const std::string dir = RecordsDir(u);
		UPDTPackageDirAs folder(dir.c_str());
		// A run that was cut off after its backup may have left the flash half written: the
		// old flash comes back before anything else looks at it or changes it.
		if (UPDTRestoreInterruptedUpdate(msys) < 0) {
			SetExtraMessage("An interrupted update left a backup of the flash that could not be "
			                "restored. Keep the b@ckup folder and run the update again.");
			return UPDT_EXIT_FLASH_LEFT;
		}
		// The flash is whole: that backup speaks for nothing now, also where this run makes
		// none of its own.
		UPDTDiscardBackup("main", true, "flash restored");
		ForgetOwedOf(dir);
		// So do the files of its fix-ups, when it was cut off before its configuration phase.
		if (char szLeft[512]; UPDTRestoreFixupFiles(szLeft, sizeof szLeft) < 0) {
			TellFilesLeft("An interrupted update left files it changed that could not be put back",
			              szLeft);
			return UPDT_EXIT_BACKUP;
		}
	}
	if (int code = TakeOverRecords(u); code != UPDT_EXIT_SUCCESS)
		return code;
	// MSys flash: its own flash and configuration phases, and no fix-ups. The phase is
	// owed from before the first new image, as on the FIS road; the record goes once the
	// road ends with a flash that owes nothing (never written, configured or restored).
	if (msys) {
		if (!gGroupUpdate && UPDTOweConfig("main") < 0)
			return UPDT_EXIT_BACKUP;
		int code = UPDTMSysUpdate(&u.phase);
		if (!gGroupUpdate && code != UPDT_EXIT_FLASH_LEFT)
			UPDTForgetOwedConfig("main");
		if (code == UPDT_EXIT_FLASH_LEFT)
			TellFlashLeft();
		return code;
	}
	// The files the fix-ups change are kept as the flash is: a flash write that fails and
	// is rolled back leaves the appliance as it was.
	if (!gGroupUpdate && UPDTKeepFixupFiles() < 0)
		return UPDT_EXIT_BACKUP;
	int code = RunFixUps();
	if (code == UPDT_EXIT_SUCCESS)
		code = RunFlash(u);
	if (code == UPDT_EXIT_SUCCESS) {
		// The migrations build on what the fix-ups did: from here on it stays.
		UPDTDiscardFixupFiles();
		code = RunConfig(u);
	}
	if (code == UPDT_EXIT_SUCCESS) {
		Complete(u, true);
		return UPDT_EXIT_SUCCESS;
	}
	if (u.written && (code == UPDT_EXIT_FLASH_WRITE || code == UPDT_EXIT_CONFIG)) {
		code = RollBackFlash(u, code);
		// The old flash owes nothing; one that did not come back keeps the record.
		if (code != UPDT_EXIT_FLASH_LEFT && u.owes)
			UPDTForgetOwedConfig("main");
	}
	// Once the configuration phase began, the copies went: the migrations build on the
	// fix-ups. A flash that did not come back keeps them for the next run, which restores
	// both.
	if (u.phase != 'C' && code != UPDT_EXIT_FLASH_LEFT)
		EndOnOldFlash(u);
	return code;
}

// What an earlier run said to the user no longer holds; the other keys of the file are
// other programs' and stay. Only our own file is touched: what another user planted
// there is neither followed nor ours. The file goes once nothing is left in it.
void ClearOwnMessage()
{
	struct stat st;
	if (lstat(SZF_UPDT_MESSAGE, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
		return;
	MOLBFileRemoveKey(SZF_UPDT_MESSAGE, SZK_EXTRA_MSG);
	molb::Fd fd(open(SZF_UPDT_MESSAGE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	char text[512];
	ssize_t n;
	if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
	    st.st_uid != geteuid() || st.st_size > (off_t)sizeof text ||
	    (n = read(fd.get(), text, sizeof text)) < 0 || n != st.st_size)
		return;
	for (ssize_t i = 0; i < n; i++) {
		if (!isspace((unsigned char)text[i]))
			return;
	}
	// Still the file read: a writer that replaced it meanwhile keeps its text.
	struct stat now;
	if (lstat(SZF_UPDT_MESSAGE, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
		unlink(SZF_UPDT_MESSAGE);
}

// Held until the process ends; no command the update runs inherits it.
bool TakeRunLock()
{
	int fd = open(SZF_UPDT_LOCK, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		syslog(LOG_ERR, "%s(%d): fail to open %s, errno = %d", "main", __LINE__, SZF_UPDT_LOCK, errno);
	} else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		syslog(LOG_ERR, "%s(%d): another updater is running", "main", __LINE__);
	} else {
		return true;
	}
	if (fd >= 0)
		close(fd);
	return false;
}

// The name of a folder goes once the folder holds no record.
void ReleaseRecords()
{
	char szDir[sizeof gszPackageDir] = "";
	int from = 0;
	if (UPDTRecordsFolder(szDir, sizeof szDir, &from) == 1 && !HoldsRecords(szDir))
		UPDTForgetRecordsFolder("main");
}

// Without a starting directory nothing has begun that needs undoing, the kernel
// buffer included.
int EndUpdate(Update &u, int code)
{
	if (u.dirFd >= 0 && gMtdBufferSupported == 1 && ZEPAPlatformMtdBuffer(0) != 0)
		syslog(LOG_ERR, "%s(%d): fail to free mtd driver buffer, error = %d", "main",
		       __LINE__, errno);
	u.entries.reset();
	if (u.dirFd >= 0) {
		if (fchdir(u.dirFd) != 0)
			code = UPDT_EXIT_RETURN_DIR;
		close(u.dirFd);
	}
	if (code != UPDT_EXIT_SUCCESS) {
		char szLine[64];
		snprintf(szLine, sizeof szLine, "Failed to accomplish the update! (errno = %d)", code);
		syslog(LOG_ERR, "%s", szLine);
		UPDTWriteLog(szLine);
	}
	if (u.mtuChanged) {
		ZEPANetSetMTUValue(u.szEth0Mtu, "eth0");
		// Kept until it is stored again, whatever the call says of the link.
		char szNow[16] = "";
		if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, "eth0_mtu", szNow, sizeof szNow, 0) > 0 &&
		    strcmp(szNow, u.szEth0Mtu) == 0) {
			const std::string dir = RecordsDir(u);
			UPDTPackageDirAs folder(dir.c_str());
			UPDTForgetEth0Mtu("main");
		}
	}
	ReleaseRecords();
	UPDTSetProgress(u.phase, -code);
	return code;
}

} // namespace

int main(int argc, char **argv)
{
	Update u;
	syslog(LOG_ERR, "%s(%d): Start of the updater...", "main", __LINE__);
	// One update at a time: a second one leaves every file and the flash to the first.
	if (!TakeRunLock())
		return UPDT_EXIT_BUSY;
	ClearOwnMessage();
	UPDTSetProgress('A', 0);
	UPDTCheckLogSize();
	UPDTWriteLog("Start of the update...");
	snprintf(gszVolumePath, sizeof gszVolumePath, "%s", "/volume1");

	int opt;
	while ((opt = getopt(argc, argv, "hgv:")) != -1) {
		switch (opt) {
		case 'g':
			gGroupUpdate = 1;
			break;
		case 'v':
			snprintf(gszVolumePath, sizeof gszVolumePath, "%s", optarg);
			break;
		case 'h':
			puts("Zepa firmware updater");
			puts("updater [-h][-g][-v vol]");
			puts(" -g: for group update");
			puts(" -v: specify an avaible volume for upgrade task.");
			return UPDT_EXIT_SUCCESS;
		default:
			syslog(LOG_ERR, "updater: invalid option [%c]\n", opt);
			return UPDT_EXIT_BAD_OPTION;
		}
	}

	ChooseLayout();
	gNoInitrd = access("/initrd", F_OK) != 0;
	u.dirFd = open(".", O_RDONLY | O_CLOEXEC);
	if (u.dirFd < 0) {
		syslog(LOG_ERR, "%s(%d): fail to open current directory. errno=%d", "main", __LINE__,
		       errno);
		return EndUpdate(u, UPDT_EXIT_OPEN_DIR);
	}
	// A command path too long for the package directory is refused rather than cut.
	errno = ENAMETOOLONG;
	if (!LocatePackageDir(argc > 0 ? argv[0] : "") || chdir(gszPackageDir) != 0) {
		syslog(LOG_ERR, "%s(%d): fail to chdir, errno = %d", "main", __LINE__, errno);
		return EndUpdate(u, UPDT_EXIT_ENTER_DIR);
	}
	if (getcwd(gszPackageDir, sizeof gszPackageDir) == nullptr) {
		syslog(LOG_ERR, "%s(%d): fail to chdir, errno = %d", "main", __LINE__, errno);
		return EndUpdate(u, UPDT_EXIT_ENTER_DIR);
	}
	UPDTSetProgress('A', 10);
	return EndUpdate(u, RunUpdate(u));
}

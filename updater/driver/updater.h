/* The update program's process-wide state, its status files, log and shell runner, and
 * the analysis that decides whether a package may be installed. */
#ifndef ZEPA_UPDATER_H
#define ZEPA_UPDATER_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "molb_conf.h"
#include "patch.h"
#include "updt_fail.h"

/* Messages of the update program open with this name where they name no function. */
#define UPDT_SOURCE "updater"

#define SZF_UPDT_PROGRESS "/tmp/update.progress"
#define SZF_UPDT_MESSAGE "/tmp/update.message"
/* Held exclusive by the running update for its whole run. */
#define SZF_UPDT_LOCK "/tmp/update.lock"
#define SZF_UPDT_LOG "/var/log/zepaupdate.log"
#define SZF_SYSTEM_VERSION "/etc.defaults/VERSION"
#define SZK_EXTRA_MSG "extramsg"

/* A partition name and the MTD device that holds it. */
typedef struct MTDDEVMAP {
	const char *szPart;
	const char *szDevice;
} MTDDEVMAP;

#define UPDT_MAX_PARTITIONS 9

extern char gszVolumePath[32];
extern char gszPackageDir[256];
extern char gszDevMtdPartition[16];
extern int gGroupUpdate;
extern int gIsTovlin;
extern int gNoInitrd;
extern int gPatchCount;
/* Pairs of the chosen layout, then one pair of NULL pointers. */
extern MTDDEVMAP gMtdDevTable[UPDT_MAX_PARTITIONS];
/* Records of the chosen layout; the slot behind the last one stays zero (NULL part). */
extern PATCHINFO gPatchInfoTable[UPDT_MAX_PARTITIONS];
extern int gMtdBufferSupported;
/* The eth0 MTU that the driver lowered to 1500 for the flash phase, "" when it did not:
 * the configuration phase must copy this one, not the temporary value. */
extern char gszSavedEth0Mtu[16];

extern const PATCHINFO gStdPatchInfoTable[8];
extern const MTDDEVMAP gStdMtdDevTable[8];
extern const PATCHINFO gTovlinPatchInfoTable[6];
extern const MTDDEVMAP gTovlinMtdDevTable[6];

/* Exit codes 0 to 24 and the message key that names each; the comment gives the key. */
enum {
	UPDT_EXIT_SUCCESS = 0,             /* upgrade_success */
	UPDT_EXIT_OPEN_DIR = 1,            /* error_dirop: "." cannot be opened */
	UPDT_EXIT_RETURN_DIR = 2,          /* error_dirop: the starting directory is lost */
	UPDT_EXIT_ENTER_DIR = 3,           /* error_dirop: the package directory */
	UPDT_EXIT_FLASH_LEFT = 4,          /* error_bootmediaop: the old flash did not come back */
	UPDT_EXIT_BUSY = 5,                /* error_bootmediaop: another update runs */
	UPDT_EXIT_READ_VERSION = 6,        /* error_read_ver */
	UPDT_EXIT_READ_PATCH_VERSION = 7,  /* error_read_patch_ver */
	UPDT_EXIT_READ_MODEL = 8,          /* error_read_mod */
	UPDT_EXIT_READ_PATCH_MODEL = 9,    /* error_read_patch_mod */
	UPDT_EXIT_VERSION = 10,            /* error_version: the package is not newer */
	UPDT_EXIT_MODEL = 11,              /* error_model */
	UPDT_EXIT_COMPANY = 12,            /* error_company: the model tags differ */
	UPDT_EXIT_PATCH = 13,              /* error_patch: a major version below 2 */
	UPDT_EXIT_UNKNOWN = 14,            /* error_update_unknown */
	UPDT_EXIT_BACKUP = 15,             /* error_update_unknown: the flash backup */
	UPDT_EXIT_NO_SPACE = 16,           /* error_update_unknown: space or memory */
	UPDT_EXIT_CONFIG = 17,             /* error_update_unknown: the configuration migration */
	UPDT_EXIT_READ_FIS = 18,           /* error_update_unknown: the FIS directory */
	UPDT_EXIT_PATCH_INFO = 19,         /* error_update_unknown: the patch records */
	UPDT_EXIT_FLASH_WRITE = 20,        /* error_update_unknown: writing the flash or its FIS repair */
	UPDT_EXIT_FTP_PORTS = 21,          /* error_update_unknown: the FTP port range */
	UPDT_EXIT_DEFAULT_FS = 22,         /* error_update_unknown: "defaultfs" */
	UPDT_EXIT_MEMORY = 23,             /* error_memory: the kernel's MTD driver buffer */
	UPDT_EXIT_REBOOT = 24,             /* error_reboot: up too long without a reboot */
};
/* An option that is not known; outside the table (exit status 255). */
#define UPDT_EXIT_BAD_OPTION (-1)
#define UPDT_EXIT_CODES 25
static_assert(UPDT_EXIT_REBOOT + 1 == UPDT_EXIT_CODES, "one key for each exit code");
extern const char *const gUpdateErrorKey[UPDT_EXIT_CODES];

/* The migrations that the installed build still needs, set by the analysis. */
typedef struct UPDATEFLAGS {
	int gRemoveRcAtalk;
	int gRemovePapdConf;
	int gAddFtpAccounts;
	int gRemoveProfile;
	int gRemoveJumboFrameScript;
	int gOldStorageLayout;
	int gFixMtuValue;
	int gRecoverFISDirTable;
	int gLimitFtpPortRange;
	int gPhotoDbUpdate; /* bit 0 and bit 1 */
	int gDropMediaServerDb;
	int gDumpPgsqlDb;
	int gRsyncdNoChroot;
	int gMoveMtuValue;
	int gEncodeRsyncdSecrets;
	int gAddAdminToSmmsp;
	int gMoveUsbBackup;
	int gChmodPhotoEaDir;
	int gRewritePasswdHome;
	int gCreateUserConf;
	int gAddMailAccounts;
	int gUpdateNetBackup;
	int gConvertCodepage;
	int gResetLanguage;
	int gCopyBond0Mtu;
} UPDATEFLAGS;
extern UPDATEFLAGS gUpdateFlags;

/* Status files, log and shell commands. */
int UPDTSetProgress(char phase, int percent);
int UPDTWriteLockedFile(const char *szPath, const char *szText, int retry);
int UPDTSetMessage(const char *szKey, const char *szValue);
void UPDTWriteLog(const char *szMessage);
void UPDTCheckLogSize(void);
int UPDTExecute(const char *szCommand);
/* Locks (1) or unlocks the partitions of the layout but the boot settings and the
 * directory. */
int UPDTLockAll(int lock);
int UPDTLockAllPartitions(void);
int UPDTUnlockAllPartitions(void);
/* The text as one shell word: in single quotes, each ' written as '\''. */
std::string UPDTShellQuote(std::string_view text);

/* Backup-set and photo-database migrations: each logs its failures and the update goes on. */
void UpdateUSBBackupConfig(void);
void UpdateNetBackupConfig(void);
void MoveNetBackupConfig(void);
int UpdatePhotoDatabase(void);

/* Package analysis. */
int ErrUPDTIAnalyze_WholeSystem(void);
int UPDTCheckSystemSpace(long long kbNeeded);
int UPDTIsPartitionResizeable(void);
void UPDTSetUpdateFlags(int buildNumber);
int UPDTCompareVersion(const char *szA, const char *szB);

/* Migrations of the configuration phase. */
int UPDTUpdateConfig(void);
/* Its own steps: the old layout's save is 0 or -1, the others log their failures and
 * the update goes on. */
int UPDTSaveOldStorageLayout(void);
void UPDTCleanCrontab(void);
void UPDTFixJumboMtu(void);
void UPDTMoveMtuValue(void);
void UPDTResetLanguage(void);
void UPDTCopyBond0Mtu(void);

/* Account migrations of the configuration phase; each 0 or -1. */
int RenameReservedUser(const char *szName);
int UPDTAddFtpAccounts(void);
int UPDTRewritePasswdHome(void);
int UPDTCreateUserConf(void);
int UPDTAddMailAccounts(void);
/* An account or group whose name equals szName in any letter case, as the account
 * indexes compare names: 1 found (its id in *pId), 0 none, -1 when the files cannot be
 * read or a change a killed process left cannot be rolled back first. */
int UPDTFindUser(const char *szName, long *pId);
int UPDTFindGroup(const char *szName, long *pId);
/* The same search in the lines of one account file ("name:x:id:..."). */
int UPDTFindAccount(const char *szFile, const char *szName, long *pId);
/* Account files edited as text: the indexes are rebuilt at their next open, also when
 * the edit fell into the second of their last stamp. */
void UPDTAccountIndexesStale(void);
/* Builds that never had /etc/zepauser.conf get an empty one: without it the user index,
 * and so the share index, cannot be built. */
void UPDTEnsureUserConf(void);
/* System accounts added whole, as one account change: each line put first in its file
 * ("/etc/group", "/etc/passwd" or "/etc/shadow") in the order given, a line of NULL
 * skipped; a failure is logged in the step's own form and leaves none of them. */
enum UPDTSourceForm { UPDT_SOURCE_SPACED, UPDT_SOURCE_COLON };
typedef struct {
	const char *szFile;
	const char *szLine;
} UPDTACCOUNTLINE;
bool UPDTAddSystemAccount(const UPDTACCOUNTLINE *pLines, int cLines, UPDTSourceForm form);
/* The seconds the account steps wait for the account locks while another process holds
 * them. The library's slowest change, a user rename carried into the lists of 10,000
 * users, 500 groups and 200 shares, holds them for a few seconds on the appliance: a
 * holder past a minute is no account change but a process that keeps them. Once that
 * bound has passed, the later steps of the run try once (UPDTAccountLockWait gives 0). */
#define UPDT_ACCOUNT_LOCK_WAIT 60
int UPDTAccountLockWait(void);
/* Several account edits as one change that a kill cannot split, after the change that a
 * killed process left is finished. Begin waits for the account locks (above); without
 * them it fails when fLock, and otherwise goes on as the system lines always did. It
 * fails (logged) when the locks are required and not had or the change cannot begin;
 * End commits it or rolls it back and releases the locks (false when the commit failed
 * and it was rolled back). A Begin inside a change joins it, and the outermost End
 * decides: a joined part that ends uncommitted rolls the whole change back. */
bool UPDTAccountChangeBegin(bool fLock);
bool UPDTAccountChangeEnd(bool fCommit);

#endif

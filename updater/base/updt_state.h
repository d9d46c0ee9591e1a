/* The update program's process-wide state: its paths, the chosen flash layout, the exit
 * codes and their keys, and the migrations the analysis chose. */
#ifndef ZEPA_UPDATER_UPDT_STATE_H
#define ZEPA_UPDATER_UPDT_STATE_H

#include "molb_conf.h"
#include "patch.h"

/* Messages of the update program open with this name where they name no function. */
#define UPDT_SOURCE "updater"

#define SZF_UPDT_PROGRESS "/tmp/update.progress"
#define SZF_UPDT_MESSAGE "/tmp/update.message"
/* Held exclusive by the running update for its whole run. */
#define SZF_UPDT_LOCK "/tmp/update.lock"
#define SZF_UPDT_LOG "/var/log/zepaupdate.log"
#define SZF_SYSTEM_VERSION "/etc.defaults/VERSION"
#define SZK_EXTRA_MSG "extramsg"
/* The configuration phase that an update whose flash is written still owes. */
#define SZF_UPDT_CONFIG_OWED "/etc/.zepa_update_owed"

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

#ifdef __cplusplus
#include <stdio.h>
/* Points gszPackageDir at another run's package folder while it lives: the helpers that
 * find a run's backup and records beside its package then find that run's. */
class UPDTPackageDirAs {
public:
	explicit UPDTPackageDirAs(const char *szDir)
	{
		snprintf(saved_, sizeof saved_, "%s", gszPackageDir);
		snprintf(gszPackageDir, sizeof gszPackageDir, "%s", szDir);
	}
	~UPDTPackageDirAs() { snprintf(gszPackageDir, sizeof gszPackageDir, "%s", saved_); }
	UPDTPackageDirAs(const UPDTPackageDirAs &) = delete;
	UPDTPackageDirAs &operator=(const UPDTPackageDirAs &) = delete;

private:
	char saved_[sizeof gszPackageDir];
};
#endif

#endif

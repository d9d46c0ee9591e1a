/* The update program's status files, log and shell runner, the analysis that decides
 * whether a package may be installed, and its migrations; with its process-wide state. */
#ifndef ZEPA_UPDATER_H
#define ZEPA_UPDATER_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "patch.h"
#include "updt_fail.h"
#include "updt_state.h"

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
/* 0 when the package carries at least one image of the layout and every image it carries
 * is a plain file with data; else UPDT_EXIT_PATCH, before anything is changed. */
int UPDTCheckPackageImages(void);
/* 1 when the path (links followed) is a plain file this process can open for reading,
 * found out without waiting on what is not one (a FIFO); else 0. */
int UPDTIsPlainFile(const char *szPath);

/* Migrations of the configuration phase. */
int UPDTUpdateConfig(void);

/* The configuration phase an update owes once its new flash runs, recorded in
 * SZF_UPDT_CONFIG_OWED (outside /tmp and every package folder, so that any later run
 * finds it) before the first new image is written, and forgotten once the phase is done
 * or the old flash is back. */
typedef struct {
	int fromBuild;          /* the build the flash was written over */
	int toBuild;            /* the build written */
	UPDATEFLAGS flags;      /* the migrations that the phase runs */
	char szEth0Mtu[16];     /* the eth0 MTU that run lowered, "" when it did not */
	char szPackageDir[256]; /* where its backup and records lie, "" when not known */
	int oldFlashKept;       /* 1: that folder still keeps the backup of the old flash */
} UPDTOWEDCONFIG;
/* Records the phase this run owes from gUpdateFlags, gszSavedEth0Mtu, gszPackageDir and
 * the installed and package builds, synced; 0, or -1 logged as func's failure. */
int UPDTOweConfig(const char *func);
/* 1 the phase is owed and due (the build written is the one installed), 2 recorded but
 * the new flash does not run, 0 none (a record whose update ended since is dropped), -1
 * a record that cannot be read. */
int UPDTOwedConfig(UPDTOWEDCONFIG *owed);
void UPDTForgetOwedConfig(const char *func);
/* One of its steps, which logs its failures and the update goes on. */
void UPDTMoveMtuValue(void);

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

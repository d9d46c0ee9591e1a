/* The flash patch engine: FIS directory entries as read from flash, one patch record
 * per partition of the layout, and the operations that plan, back up, write, verify and
 * roll back the boot flash (RedBoot FIS flash and MSys flash). */
#ifndef ZEPA_UPDATER_PATCH_H
#define ZEPA_UPDATER_PATCH_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One RedBoot FIS directory entry, 256 bytes, exactly as stored on flash. */
typedef struct {
	char name[16];
	uint32_t flash_base;
	uint32_t mem_base;
	uint32_t size;
	uint32_t entry_point;
	uint32_t data_length;
	unsigned char rest[220];
} FISENTRY;

/* One partition of the layout: where it lies and what is to be written to it. */
typedef struct {
	const char *part;       /* NULL in the record that ends the table */
	const char *file;       /* image file in the package directory */
	uint32_t start;
	uint32_t datalen;
	uint32_t size;
	int32_t balance;        /* erase blocks beyond those the data needs */
	int32_t adjust;         /* erase blocks the resize added or took */
	uint32_t fneedupdate;
} PATCHINFO;

/* The MSys driver's view of its eight partitions. */
typedef struct {
	struct {
		uint32_t size;
		uint32_t data_length;
	} part[8];
} MSYSLAYOUT;

extern uint32_t gEraseBlockSize;
extern uint64_t gTotalPatchBytes;
extern uint64_t gDonePatchBytes;

const char *SzUPDTGetDeviceByName(const char *name);
int GetIdxByName(const char *name, const FISENTRY *entries, int n);
int UPDTNeedResize(const PATCHINFO *records, int n);
int UPDTIsFixedPartition(const char *name);
int UPDTInitPatchInfo(const FISENTRY *entries, int n);
int ErrUPDTAdjustPartitionSize(PATCHINFO *records, int n);

int UPDTBackupOldPartition(const FISENTRY *entries, int n);
int UPDTCopyFile(const char *source, const char *device, uint64_t needed, uint32_t chunk);
int UPDTVerifyFile(const char *source, const char *device, uint64_t needed, uint32_t chunk);
int UPDTDoPatch(const FISENTRY *entries, int n);
int UPDTRollBack(const FISENTRY *entries, int n);

int UPDTMSysUpdate(char *phase);
int UPDTMSysGetPartitionInfo(FISENTRY *entries);
int UPDTMSysInitPatchInfo(const FISENTRY *entries, int n);
int UPDTMSysFormat(const uint32_t *blocks, int n);
int UPDTMSysDoPatch(const FISENTRY *entries, int n, int *repartitioned);
int UPDTMSysRollBack(const FISENTRY *entries, int n, int repartitioned);

/* Puts the old flash back from a backup that an interrupted run left complete; 0 when
 * there was none or the flash is whole again, -1 (backup kept) when it is not. */
int UPDTRestoreInterruptedUpdate(int msys);
/* 1 when every partition the backup of this run's record holds is on the flash as its
 * copy, byte for byte (on MSys flash in the old layout): the flash is the old one, also
 * after a roll-back that reported a failure; else 0. */
int UPDTFlashMatchesBackup(int msys);
/* Removes the backup folder and its record once the flash is whole (outcome says how);
 * a complete backup of a flash that is not whole is kept. Messages name func. */
void UPDTDiscardBackup(const char *func, bool flashWhole, const char *outcome);
/* Adds to the record of this run's backup that every new image is written, with the
 * migration flags the configuration phase is still to run on; true when there is no
 * record or it was added. */
bool UPDTRecordFlashWritten(const char *func);
/* 1 when the record says the new images were written and the update did not end since,
 * with gUpdateFlags set as the run that wrote them had them; else 0. */
int UPDTConfigPending(void);

/* The eth0 MTU to put back at the end of the update, kept in a file beside the backup
 * record from before the MTU is lowered until it is put back, so that a run after a kill
 * restores it rather than the lowered one: kept (0, or -1 logged as func's failure), read
 * (1 and the value, or 0 when none is kept) and forgotten. A kept value speaks only while
 * "eth0_mtu" still holds the one the update lowered it to: one set since is the user's,
 * and the kept value is then logged and forgotten. */
#define UPDT_FLASH_ETH0_MTU "1500"
int UPDTKeepEth0Mtu(const char *func, const char *szMtu);
int UPDTKeptEth0Mtu(char *szMtu, size_t size);
void UPDTForgetEth0Mtu(const char *func);

/* The records a run leaves in its package folder while the flash or the files may be
 * the update's (the backup and its record, the kept eth0 MTU, the kept files of the
 * fix-ups) are named in SZF_UPDT_RECORDS, outside /tmp and every package folder, with
 * the installed build that run started from: written before the first of them, removed
 * once the folder holds none, so that a run from any folder finds them, and records of
 * a run that started from another build than the one that runs now are known stale.
 * UPDTRecordsFolder: 1 named (the folder and the build filled), 0 none, -1 a record
 * that cannot be read. UPDTClaimRecords names gszPackageDir with the build: 0, or -1
 * logged as func's failure (a folder that no line can name is logged and not named). */
#define SZF_UPDT_RECORDS "/etc/.zepa_update_records"
int UPDTRecordsFolder(char *szDir, size_t cbDir, int *pFromBuild);
int UPDTClaimRecords(const char *func, int fromBuild);
void UPDTForgetRecordsFolder(const char *func);
/* Whether gszPackageDir holds the backup's record (or, withMtu, the kept eth0 MTU); and
 * their removal with the backup, unread, for records that speak for nothing now. */
bool UPDTHoldsBackupRecords(bool withMtu);
void UPDTDropBackupRecords(const char *func, bool withMtu);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(FISENTRY) == 256, "FIS entries are 256 bytes on flash");
static_assert(sizeof(MSYSLAYOUT) == 64, "the MSys layout record is 64 bytes");
#endif

#endif

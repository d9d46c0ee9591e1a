/*
 * Defines the process-wide state the update steps share, all zero at start except
 * gMtdBufferSupported. It also holds two pairs of constant partition tables, each partition with
 * its image name and its device, and the message keys for the exit codes.
 */
#include "updater.h"

char gszVolumePath[32];
char gszPackageDir[256];
char gszDevMtdPartition[16];
int gGroupUpdate;
int gIsTovlin;
int gNoInitrd;
int gPatchCount;
// UPDTLockAll walks this table up to the first entry with a null device.
MTDDEVMAP gMtdDevTable[UPDT_MAX_PARTITIONS];
PATCHINFO gPatchInfoTable[UPDT_MAX_PARTITIONS];
int gMtdBufferSupported = 1;
// UPDTOweConfig records this value and gszPackageDir in the owed configuration.
char gszSavedEth0Mtu[16];
UPDATEFLAGS gUpdateFlags;

// Each pair of tables lists the same partitions in the same order: the image name in the patch
// table, the device in the device table.
const PATCHINFO gStdPatchInfoTable[8] = {
	{"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
	{"zImage", "zImage", 0, 0, 0, 0, 0, 0},
	{"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},
	{"AllLib.tgz", "AllLib.tgz", 0, 0, 0, 0, 0, 0},
	{"vendor", "vendor", 0, 0, 0, 0, 0, 0},
	{"zepacfg", "zepacfg", 0, 0, 0, 0, 0, 0},
	{"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
	{"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
};

const MTDDEVMAP gStdMtdDevTable[8] = {
	{"RedBoot", "/dev/mtd0"},
	{"zImage", "/dev/mtd1"},
	{"rd.gz", "/dev/mtd2"},
	{"AllLib.tgz", "/dev/mtd3"},
	{"vendor", "/dev/mtd4"},
	{"zepacfg", "/dev/mtd5"},
	{"RedBoot Config", "/dev/mtd6"},
	{"FIS Directory", "/dev/mtd7"},
};

// These six drop AllLib.tgz and zepacfg, so vendor moves to /dev/mtd3 and the later devices follow
// it.
const PATCHINFO gTovlinPatchInfoTable[6] = {
	{"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
	{"zImage", "zImage", 0, 0, 0, 0, 0, 0},
	{"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},
	{"vendor", "vendor", 0, 0, 0, 0, 0, 0},
	{"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
	{"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
};

const MTDDEVMAP gTovlinMtdDevTable[6] = {
	{"RedBoot", "/dev/mtd0"},
	{"zImage", "/dev/mtd1"},
	{"rd.gz", "/dev/mtd2"},
	{"vendor", "/dev/mtd3"},
	{"RedBoot Config", "/dev/mtd4"},
	{"FIS Directory", "/dev/mtd5"},
};

// Indexed by exit code; several codes share a key, as 14 to 22 all give error_update_unknown.
const char *const gUpdateErrorKey[UPDT_EXIT_CODES] = {
	"upgrade_success",      /* 0 */
	"error_dirop",          /* 1 */
	"error_dirop",          /* 2 */
	"error_dirop",          /* 3 */
	"error_bootmediaop",    /* 4 */
	"error_bootmediaop",    /* 5 */
	"error_read_ver",       /* 6 */
	"error_read_patch_ver", /* 7 */
	"error_read_mod",       /* 8 */
	"error_read_patch_mod", /* 9 */
	"error_version",        /* 10 */
	"error_model",          /* 11 */
	"error_company",        /* 12 */
	"error_patch",          /* 13 */
	"error_update_unknown", /* 14 */
	"error_update_unknown", /* 15 */
	"error_update_unknown", /* 16 */
	"error_update_unknown", /* 17 */
	"error_update_unknown", /* 18 */
	"error_update_unknown", /* 19 */
	"error_update_unknown", /* 20 */
	"error_update_unknown", /* 21 */
	"error_update_unknown", /* 22 */
	"error_memory",         /* 23 */
	"error_reboot",         /* 24 */
};

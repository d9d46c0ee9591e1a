/*
 * Holds the updater's process-wide state and the fixed flash layouts it chooses from. ChooseLayout
 * copies either the standard or the Tovlin pair of tables into gPatchInfoTable and gMtdDevTable
 * and sets gPatchCount to that pair's length. gUpdateErrorKey turns an exit code into the message
 * key shown to the user.
 */
#include "updt_state.h"

char gszVolumePath[32];
char gszPackageDir[256];
char gszDevMtdPartition[16];
int gGroupUpdate;
int gIsTovlin;
int gNoInitrd;
int gPatchCount;
// There are nine slots for at most eight copied entries, so the zero-initialized slot after the
// copy ends each table.
MTDDEVMAP gMtdDevTable[UPDT_MAX_PARTITIONS];
PATCHINFO gPatchInfoTable[UPDT_MAX_PARTITIONS];
// Starts at 1, so PrepareKernel lowers the eth0 MTU and requests the MTD buffer. The uptime check
// runs only when this is not 1.
int gMtdBufferSupported = 1;
char gszSavedEth0Mtu[16];
UPDATEFLAGS gUpdateFlags;

// Entry i here and entry i in gStdMtdDevTable name the same partition. UseLayout copies both with
// one length N, so their order and count must match.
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

// Indexed by exit code, and several codes share one key. UPDT_EXIT_BAD_OPTION (-1) has no entry.
const char *const gUpdateErrorKey[UPDT_EXIT_CODES] = {
	"upgrade_success",      /* UPDT_EXIT_SUCCESS */
	"error_dirop",          /* UPDT_EXIT_OPEN_DIR */
	"error_dirop",          /* UPDT_EXIT_RETURN_DIR */
	"error_dirop",          /* UPDT_EXIT_ENTER_DIR */
	"error_bootmediaop",    /* UPDT_EXIT_FLASH_LEFT */
	"error_bootmediaop",    /* UPDT_EXIT_BUSY */
	"error_read_ver",       /* UPDT_EXIT_READ_VERSION */
	"error_read_patch_ver", /* UPDT_EXIT_READ_PATCH_VERSION */
	"error_read_mod",       /* UPDT_EXIT_READ_MODEL */
	"error_read_patch_mod", /* UPDT_EXIT_READ_PATCH_MODEL */
	"error_version",        /* UPDT_EXIT_VERSION */
	"error_model",          /* UPDT_EXIT_MODEL */
	"error_company",        /* UPDT_EXIT_COMPANY */
	"error_patch",          /* UPDT_EXIT_PATCH */
	"error_update_unknown", /* UPDT_EXIT_UNKNOWN */
	"error_update_unknown", /* UPDT_EXIT_BACKUP */
	"error_update_unknown", /* UPDT_EXIT_NO_SPACE */
	"error_update_unknown", /* UPDT_EXIT_CONFIG */
	"error_update_unknown", /* UPDT_EXIT_READ_FIS */
	"error_update_unknown", /* UPDT_EXIT_PATCH_INFO */
	"error_update_unknown", /* UPDT_EXIT_FLASH_WRITE */
	"error_update_unknown", /* UPDT_EXIT_FTP_PORTS */
	"error_update_unknown", /* UPDT_EXIT_DEFAULT_FS */
	"error_memory",         /* UPDT_EXIT_MEMORY */
	"error_reboot",         /* UPDT_EXIT_REBOOT */
};

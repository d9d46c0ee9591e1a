#include "file_lock_table.h"
#include "molb_file.h"

/* Every process takes the rows in this order, which keeps two of them from deadlocking. */
MOLBFileLockEntry gMOLBFileLockTable[] = {
	{nullptr, MOLB_LOCK_DIR "lock_zepainfo", MOLB_LOCK_ZEPAINFO, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_pw", MOLB_LOCK_PW, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_gr", MOLB_LOCK_GR, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_rc", MOLB_LOCK_RC, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_host", MOLB_LOCK_HOST, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_smb", MOLB_LOCK_SMB, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_exports", MOLB_LOCK_EXPORTS, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_nw", MOLB_LOCK_NW, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_apple", MOLB_LOCK_APPLE, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_snmp", MOLB_LOCK_SNMP, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_win", MOLB_LOCK_WIN, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_tapebkp", MOLB_LOCK_TAPEBKP, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_connect", MOLB_LOCK_CONNECT, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_usbidmap", MOLB_LOCK_USBIDMAP, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_duseruid", MOLB_LOCK_DUSERUID, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_dusergid", MOLB_LOCK_DUSERGID, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_fstab", MOLB_LOCK_FSTAB, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_hotswap", MOLB_LOCK_HOTSWAP, 0, 0},
	/* after the account locks: a user change holds them when it changes the rsync accounts */
	{nullptr, MOLB_LOCK_DIR "lock_rsync", MOLB_LOCK_RSYNC, 0, 0},
	{nullptr, "", 0, 0, 0},
};

MOLBFileLockHoldHook gMOLBFileLockHoldHook = {0, nullptr};

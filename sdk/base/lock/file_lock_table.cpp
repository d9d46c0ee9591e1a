#include "file_lock_table.h"

/* Every process takes the rows in this order, which keeps two of them from deadlocking. */
MOLBFileLockEntry gMOLBFileLockTable[] = {
	{nullptr, MOLB_LOCK_DIR "lock_zepainfo", 0x800, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_pw", 0x10, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_gr", 0x20, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_rc", 0x80, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_host", 0x100, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_smb", 0x40, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_exports", 0x200, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_nw", 0x400, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_apple", 0x1000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_snmp", 0x2000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_win", 0x4000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_tapebkp", 0x8000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_connect", 0x10000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_usbidmap", 0x20000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_duseruid", 0x40000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_dusergid", 0x80000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_fstab", 0x100000, 0, 0},
	{nullptr, MOLB_LOCK_DIR "lock_hotswap", 0x200000, 0, 0},
	{nullptr, "", 0, 0, 0},
};

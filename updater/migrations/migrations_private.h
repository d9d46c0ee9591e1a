// Helpers the configuration-phase migrations share.
#ifndef ZEPA_UPDATER_MIGRATIONS_PRIVATE_H
#define ZEPA_UPDATER_MIGRATIONS_PRIVATE_H

#include <errno.h>
#include <unistd.h>

#include "molb_file.h"
#include "updater.h"

// The steps of the configuration phase log their failures under this function's name.
constexpr char kUpdtUpdateConfigFunc[] = "UPDTUpdateConfig";

// A file that is already gone is removed as well as can be.
inline bool UPDTRemoveObsoleteFile(const char *szPath)
{
	return unlink(szPath) == 0 || errno == ENOENT;
}

// One key of the device configuration file: found, or written in its pair format.
inline bool UPDTReadZepaInfo(const char *szKey, char *szBuf, int cbBuf)
{
	return MOLBFileGetKeyValue(SZF_ZEPA_INFO, szKey, szBuf, cbBuf, 0) > 0;
}

// Under the file's lock, as every writer of it: a key another process sets meanwhile
// is not lost.
inline bool UPDTWriteZepaInfo(const char *szKey, const char *szValue)
{
	if (MOLBFileLock(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0)
		return false;
	bool written = MOLBFileSetKeyValue(SZF_ZEPA_INFO, szKey, szValue, "%s=\"%s\"\n") >= 0;
	MOLBFileUnlock(MOLB_LOCK_ZEPAINFO);
	return written;
}

#endif

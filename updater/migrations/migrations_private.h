// Helpers the configuration-phase migrations share.
#ifndef ZEPA_UPDATER_MIGRATIONS_PRIVATE_H
#define ZEPA_UPDATER_MIGRATIONS_PRIVATE_H

#include <errno.h>
#include <unistd.h>

#include "file_lock_held.h"
#include "molb_file.h"
#include "updater.h"
#include "zepa_user_db.h"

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
	molb::FileLockHeld lock;
	return lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) == 0 &&
	       MOLBFileSetKeyValue(SZF_ZEPA_INFO, szKey, szValue, "%s=\"%s\"\n") >= 0;
}

// The lines a system user of the given id still lacks: both when no account holds its
// name, the shadow line alone when a run of an older build was cut off between the two,
// none otherwise (an ordinary account of that name is copied, not completed). false when
// a lookup failed.
inline bool UPDTSystemUserLacks(const char *szName, long id, const char *szPasswd,
                                const char *szShadow, const char *&pPasswd, const char *&pShadow)
{
	pPasswd = pShadow = nullptr;
	long found = -1;
	int r = UPDTFindUser(szName, &found);
	if (r < 0)
		return false;
	if (r == 0) {
		pPasswd = szPasswd;
		pShadow = szShadow;
		return true;
	}
	if (found != id)
		return true;
	r = UPDTFindAccount(ZEPA_SHADOW_FILE, szName, NULL);
	if (r == 0)
		pShadow = szShadow;
	return r >= 0;
}

#endif

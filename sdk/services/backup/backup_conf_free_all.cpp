/*
 * Frees an array of backup configurations by passing it to the net or local routine according to
 * its type. An unknown type is only logged, and nothing is freed.
 */
#include <syslog.h>

#include "zepa_backup.h"

void ZEPABackupConfFreeAll(void **ppConf, int32_t count, int32_t type)
{
	if (type == BACKUP_TYPE_NETBKP)
		ZEPANetBkpConfFreeAll(reinterpret_cast<ZEPANETBKPCONF **>(ppConf), count);
	else if (type == BACKUP_TYPE_LOCALBKP)
		ZEPALocalBkpConfFreeAll(reinterpret_cast<ZEPALOCALBKPCONF **>(ppConf), count);
	else
		syslog(LOG_ERR, "%s:%d Failed to free backup conf struct due to bad backup type [%d]!",
		       MOLB_SOURCE, __LINE__, type);
}

/*
 * Stores an interface's MTU in the zepainfo file under the key "<name>_mtu", holding that file's
 * exclusive lock for the write. The interface itself is left unchanged.
 */
#include <net/if.h>
#include <stdio.h>
#include <syslog.h>

#include "error_state.h"
#include "file_lock_held.h"
#include "molb_conf.h"
#include "molb_file.h"
#include "net_ifreq.h"
#include "zepa_net.h"

int ZEPANetConfSetMTUValue(const char *szMTU, const char *szIfName)
{
	// Only digits and a name fit for a key get through: "eth0" and "1500" give the key eth0_mtu
	// and the value 1500, laid out by the format string below.
	if (szMTU == nullptr || szIfName == nullptr || !NetMTUTextParse(szMTU, nullptr) ||
	    !NetIfNameIsKeySafe(szIfName)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0) {
		syslog(LOG_ERR, "%s (%d) Failed to lock zepainfo(%X)", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	int result = 0;
	// Room for the longest interface name: the key always keeps its whole "_mtu".
	char szKey[IFNAMSIZ + sizeof "_mtu"];
	snprintf(szKey, sizeof szKey, "%s_mtu", szIfName);
	if (MOLBFileSetKeyValue(SZF_ZEPA_INFO, szKey, szMTU, "%s=\"%s\"\n") < 0) {
		syslog(LOG_ERR, "%s (%d) Failed to set MTU value(%X)", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		result = -1;
	}
	// The lock is released even after a failed write, and either failure makes the result -1.
	if (lock.Release() != 0) {
		syslog(LOG_ERR, "%s (%d) Failed to unlock zepainfo(%X)", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		result = -1;
	}
	return result;
}

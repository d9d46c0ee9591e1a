#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "net_ifreq.h"
#include "zepa_net.h"

int ZEPANetSetMTUValue(const char *szMTU, const char *szIfName)
{
	// Checked here as well, so that a value that cannot be stored is not applied either.
	if (szMTU == nullptr || szIfName == nullptr || !NetMTUTextParse(szMTU, nullptr) ||
	    !NetIfNameIsKeySafe(szIfName)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int result = 0;
	ZEPAETHINFO eth = {};
	if (ZEPANetGetEthInfo(&eth, szIfName) != 0) {
		syslog(LOG_ERR, "%s:%d Can not get EthInfo(%X).", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		eth.speed = 100;
		result = -1;
	}
	// Only a gigabit link takes the new MTU at once; the others get it at their next start.
	if (eth.speed == 1000) {
		if (ZEPANetSetMTUEth(szMTU, szIfName) != 0) {
			syslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(0x%04X)", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			result = -1;
		}
		sleep(5); // the link renegotiates after an MTU change
	}
	if (ZEPANetConfSetMTUValue(szMTU, szIfName) != 0) {
		syslog(LOG_ERR, "%s:%d ZEPANetConfSetMTUValue failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		result = -1;
	}
	return result;
}

/*
 * Fills in link speed, duplex and MTU for an interface, and returns 0 only when a positive MTU was
 * read.
 */
#include <errno.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include "error_state.h"
#include "net_ifreq.h"
#include "zepa_net.h"

int ZEPANetGetEthInfo(ZEPAETHINFO *pEthInfo, const char *szIfName)
{
	if (pEthInfo == nullptr || szIfName == nullptr || !NetIfNameFits(szIfName)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	struct ifreq ifr = NetIfReq(szIfName);
	molb::Fd sock = NetSocket();
	if (!sock)
		return -1;

	struct ethtool_cmd settings = {};
	settings.cmd = ETHTOOL_GSET;
	ifr.ifr_data = reinterpret_cast<char *>(&settings);
	if (ioctl(sock.get(), SIOCETHTOOL, &ifr) == 0) {
		int speed = settings.speed; // the low 16 bits only
		// Speeds other than 10, 100 or 1000 and duplex values other than half or full are stored
		// as -1.
		pEthInfo->speed = (speed == 10 || speed == 100 || speed == 1000) ? speed : -1;
		pEthInfo->duplex = (settings.duplex == DUPLEX_HALF || settings.duplex == DUPLEX_FULL)
		                           ? settings.duplex
		                           : -1;
	} else if (errno != EOPNOTSUPP) {
		// Any other ioctl failure ends here. On EOPNOTSUPP the function goes on, with speed and
		// duplex left as the caller set them.
		return -1;
	}
	// A link that does not report its speed (no ethtool support) still has an MTU.
	int mtu = ZEPANetGetMTUSetting(szIfName);
	// ZEPANetGetMTUSetting gives 0 on a failed request and -1 on bad input, so both end up as -1
	// here.
	pEthInfo->mtu = mtu > 0 ? mtu : -1;
	return mtu > 0 ? 0 : -1;
}

/*
 * Applies a digits-only MTU to a live interface at once with SIOCSIFMTU; nothing is stored in the
 * configuration. Returns 0 or -1.
 */
#include <net/if.h>
#include <sys/ioctl.h>

#include "error_state.h"
#include "net_ifreq.h"
#include "zepa_net.h"

int ZEPANetSetMTUEth(const char *szMTU, const char *szIfName)
{
	int mtu = 0;
	if (szMTU == nullptr || szIfName == nullptr || !NetIfNameFits(szIfName) ||
	    !NetMTUTextParse(szMTU, &mtu)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::Fd sock = NetSocket();
	if (!sock)
		return -1;
	struct ifreq ifr = NetIfReq(szIfName);
	ifr.ifr_mtu = mtu;
	return ioctl(sock.get(), SIOCSIFMTU, &ifr) == 0 ? 0 : -1;
}

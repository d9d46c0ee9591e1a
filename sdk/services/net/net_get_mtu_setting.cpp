/*
 * Reads an interface's MTU. Null input or a name that is too long gives -1, and a failed kernel
 * request gives 0.
 */
#include <net/if.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "error_state.h"
#include "net_ifreq.h"
#include "zepa_net.h"

int ZEPANetGetMTUSetting(const char *szIfName)
{
	if (szIfName == nullptr) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (!NetIfNameFits(szIfName)) {
		syslog(LOG_ERR, "%s:%d interface name is too long", MOLB_SOURCE, __LINE__);
		return -1;
	}
	molb::Fd sock = NetSocket();
	if (!sock)
		return -1;
	struct ifreq ifr = NetIfReq(szIfName);
	if (ioctl(sock.get(), SIOCGIFMTU, &ifr) != 0)
		return 0;
	return ifr.ifr_mtu;
}

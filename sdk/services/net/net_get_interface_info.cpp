/*
 * Lists the interfaces that are up. It reads every name from /proc/net/dev and asks the kernel for
 * each one's flags over one datagram socket. Loopback and point-to-point links are always left
 * out, and kind 1 also drops masters while kind 2 drops slaves. Up to cMax matches are filled in
 * with name, flags, link state, hardware address and IPv4 text, then sorted by name. A null pInfo
 * only counts them.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "error_state.h"
#include "holders.h"
#include "net_ifreq.h"
#include "zepa_net.h"

namespace {

// The interface names of /proc/net/dev in file order, all of them: a name missed here
// would be an interface that is up and never listed. False on a failed open or read.
bool ReadNames(std::vector<std::string> &names)
{
	molb::FilePtr fp(fopen("/proc/net/dev", "re"));
	if (!fp)
		return false;
	char *pLine = nullptr;
	// Frees the getline buffer on every exit, including an exception thrown by emplace_back.
	struct LineFree {
		char *&p;
		~LineFree() { free(p); }
	} hold{pLine}; // also when a name cannot be stored
	size_t cbLine = 0;
	ssize_t len;
	for (int cLine = 1; (len = getline(&pLine, &cbLine, fp.get())) >= 0; cLine++) {
		if (cLine <= 2) // the two header lines
			continue;
		std::string_view line(pLine, len);
		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			continue;
		line = line.substr(0, colon);
		// "  eth0: 1234 ..." keeps the text before the colon, minus leading blanks, giving "eth0".
		line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
		// Names of IFNAMSIZ characters or more are skipped.
		if (!line.empty() && line.size() < IFNAMSIZ)
			names.emplace_back(line);
	}
	return !ferror(fp.get());
}

int ExclusionMask(int kind)
{
	int mask = IFF_LOOPBACK | IFF_POINTOPOINT;
	if (kind == 1)
		mask |= IFF_MASTER;
	else if (kind == 2)
		mask |= IFF_SLAVE;
	return mask;
}

void Fill(const molb::Fd &sock, const char *szName, int flags, ZEPANETIFINFO &info)
{
	snprintf(info.szIfName, sizeof info.szIfName, "%s", szName);
	info.flags = flags;
	info.link = (flags & IFF_RUNNING) ? 2 : 0;
	struct ifreq ifr = NetIfReq(szName);
	// A failed address request leaves that field as it was in the caller's entry.
	if (ioctl(sock.get(), SIOCGIFHWADDR, &ifr) == 0)
		memcpy(info.mac, ifr.ifr_hwaddr.sa_data, sizeof info.mac);
	ifr = NetIfReq(szName);
	if (ioctl(sock.get(), SIOCGIFADDR, &ifr) == 0) {
		const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
		inet_ntop(AF_INET, &sin->sin_addr, info.szIPv4, sizeof info.szIPv4);
	}
}

} // namespace

int ZEPANetGetInterfaceInfo(ZEPANETIFINFO *pInfo, int cMax, int kind)
{
	// kind 0 and 4 are refused; any other value only decides the mask.
	if (cMax < 0 || kind == 0 || kind == 4) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	std::vector<std::string> names;
	try {
		if (!ReadNames(names))
			return -1;
	} catch (const std::bad_alloc &) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	molb::Fd sock = NetSocket();
	if (!sock)
		return -1;

	int mask = ExclusionMask(kind);
	int count = 0;
	// The cMax bound stops the scan, so with cMax 0 no interface is queried and 0 is returned.
	for (size_t i = 0; i < names.size() && count < cMax; i++) {
		struct ifreq ifr = NetIfReq(names[i].c_str());
		if (ioctl(sock.get(), SIOCGIFFLAGS, &ifr) != 0)
			continue;
		int flags = ifr.ifr_flags; // short: sign-extended
		if (!(flags & IFF_UP) || (flags & mask))
			continue;
		if (pInfo)
			Fill(sock, names[i].c_str(), flags, pInfo[count]);
		count++;
	}
	// Only the filled entries are sorted, by name through NetIfInfoCompare.
	if (pInfo && count > 0)
		qsort(pInfo, count, sizeof *pInfo, NetIfInfoCompare);
	return count;
}

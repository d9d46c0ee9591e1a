/* Private helpers of the net family: the datagram socket that carries the interface
 * requests, and the checks on what reaches the kernel and /etc/zepainfo.conf. */
#ifndef ZEPA_NET_IFREQ_H
#define ZEPA_NET_IFREQ_H

#include <net/if.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "holders.h"

// The AF_INET datagram socket of the interface requests, closed when it goes out of scope.
inline molb::Fd NetSocket()
{
	return molb::Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// The kernel cuts a name of IFNAMSIZ characters to one shorter, which may name another
// interface: such a name is refused instead.
inline bool NetIfNameFits(const char *szIfName)
{
	return strnlen(szIfName, IFNAMSIZ) < IFNAMSIZ;
}

// A zeroed request that carries the interface name.
inline struct ifreq NetIfReq(const char *szIfName)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strncpy(ifr.ifr_name, szIfName, IFNAMSIZ - 1);
	return ifr;
}

// An MTU text is decimal digits only and fits an int: anything else would be stored
// as is in /etc/zepainfo.conf (a quote or a line end breaks the file's syntax) or read
// as another number by the kernel request.
inline bool NetMTUTextParse(const char *szMTU, int *pMTU)
{
	std::string_view text(szMTU);
	int mtu = 0;
	if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
		return false;
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mtu);
	if (ec != std::errc() || end != text.data() + text.size())
		return false;
	if (pMTU)
		*pMTU = mtu;
	return true;
}

// A name that becomes part of a key of /etc/zepainfo.conf: no blank, line end, '=' or
// quote, which would change what the line says, and no leading comment mark.
inline bool NetIfNameIsKeySafe(const char *szIfName)
{
	std::string_view name(szIfName);
	return !name.empty() && NetIfNameFits(szIfName) && name[0] != '#' && name[0] != ';' &&
	       name.find_first_of(" \t\r\n\v\f=\"") == std::string_view::npos;
}

#endif

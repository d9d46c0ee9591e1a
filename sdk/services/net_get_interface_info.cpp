/*
 * Lists the interfaces that are up, taking names from a fixed table filled from /proc/net/dev and
 * asking the kernel for each one's flags. Loopback and point-to-point links are always left out,
 * and kind 1 also drops masters while kind 2 drops slaves. Up to cMax matches are filled in and
 * then sorted by name. A null pInfo only counts them.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <memory>
#include <string_view>

#include "error_state.h"
#include "net_ifreq.h"
#include "zepa_net.h"

namespace {

// Size of the name table: with ten interfaces listed, only the first eight in file order are ever
// checked.
constexpr int kMaxNames = 8;

struct FileCloser {
	void operator()(FILE *fp) const { fclose(fp); }
};

// The interface names of /proc/net/dev in file order, at most kMaxNames of them: the
// table is full after that and further lines are not read. -1 on a failed open or read.
int ReadNames(char (&names)[kMaxNames][IFNAMSIZ])
{
	std::unique_ptr<FILE, FileCloser> fp(fopen("/proc/net/dev", "re"));
	if (!fp)
		return -1;
	char *pLine = nullptr;
	size_t cbLine = 0;
	int cLine = 0, cNames = 0;
	ssize_t len;
	// The table bound is tested before getline, so no further line is read once the table is full.
	while (cNames < kMaxNames && (len = getline(&pLine, &cbLine, fp.get())) >= 0) {
		if (++cLine <= 2) // the two header lines
			continue;
		std::string_view line(pLine, len);
		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			continue;
		line = line.substr(0, colon);
		line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
		// Skipping names of IFNAMSIZ characters or more keeps the copy and its NUL inside one row.
		if (line.empty() || line.size() >= IFNAMSIZ)
			continue;
		memcpy(names[cNames], line.data(), line.size());
		names[cNames][line.size()] = '\0';
		cNames++;
	}
	// The getline buffer is freed on both the end-of-file and the read-error paths.
	free(pLine);
	return ferror(fp.get()) ? -1 : cNames;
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

void Fill(const NetSocket &sock, const char *szName, int flags, ZEPANETIFINFO &info)
{
	snprintf(info.szIfName, sizeof info.szIfName, "%s", szName);
	info.flags = flags;
	// link is 2 when the interface is running and 0 otherwise.
	info.link = (flags & IFF_RUNNING) ? 2 : 0;
	struct ifreq ifr = NetIfReq(szName);
	// A failed address request leaves that field as it was in the caller's entry.
	if (ioctl(sock.fd(), SIOCGIFHWADDR, &ifr) == 0)
		memcpy(info.mac, ifr.ifr_hwaddr.sa_data, sizeof info.mac);
	ifr = NetIfReq(szName);
	if (ioctl(sock.fd(), SIOCGIFADDR, &ifr) == 0) {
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
	char names[kMaxNames][IFNAMSIZ];
	int cNames = ReadNames(names);
	if (cNames < 0)
		return -1;
	NetSocket sock;
	if (!sock.ok())
		return -1;

	int mask = ExclusionMask(kind);
	int count = 0;
	// With cMax 0 no interface is queried and 0 is returned.
	for (int i = 0; i < cNames && count < cMax; i++) {
		struct ifreq ifr = NetIfReq(names[i]);
		if (ioctl(sock.fd(), SIOCGIFFLAGS, &ifr) != 0)
			continue;
		int flags = ifr.ifr_flags; // short: sign-extended
		if (!(flags & IFF_UP) || (flags & mask))
			continue;
		if (pInfo)
			Fill(sock, names[i], flags, pInfo[count]);
		count++;
	}
	// Only the filled entries are sorted, by name through NetIfInfoCompare.
	if (pInfo && count > 0)
		qsort(pInfo, count, sizeof *pInfo, NetIfInfoCompare);
	return count;
}

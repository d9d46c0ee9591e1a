/* Network interfaces of the device: the listing of those that are up, and their MTU,
 * applied to the running link and stored in /etc/zepainfo.conf. */
#ifndef ZEPA_NET_H
#define ZEPA_NET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZEPANETIFINFO {
	char szIfName[16];
	unsigned char mac[6];
	char szIPv4[70];
	int32_t link;  /* 2 while the interface runs, else 0 */
	int32_t flags; /* the interface's 16-bit flags, sign-extended */
} ZEPANETIFINFO, *PZEPANETIFINFO;

typedef struct ZEPAETHINFO {
	int32_t speed;  /* 10, 100 or 1000 Mb/s; -1 for any other value */
	int32_t duplex; /* 0 half, 1 full; -1 for any other value */
	int32_t mtu;    /* -1 when it cannot be read */
} ZEPAETHINFO, *PZEPAETHINFO;

/* kind 1 leaves out bonding masters, 2 bonding slaves, 3 (and any value but 0 to 4)
 * nothing more; loopback, point-to-point and interfaces that are down are never listed.
 * pInfo may be NULL to count only. */
int ZEPANetGetInterfaceInfo(ZEPANETIFINFO *pInfo, int cMax, int kind);
int ZEPANetSetMTUValue(const char *szMTU, const char *szIfName);
int ZEPANetConfSetMTUValue(const char *szMTU, const char *szIfName);
int ZEPANetGetEthInfo(ZEPAETHINFO *pEthInfo, const char *szIfName);
int ZEPANetGetMTUSetting(const char *szIfName);
int ZEPANetSetMTUEth(const char *szMTU, const char *szIfName);
/* qsort order of the listing: the names compared byte by byte. */
int NetIfInfoCompare(const void *pA, const void *pB);

#ifdef __cplusplus
}
#endif

#endif

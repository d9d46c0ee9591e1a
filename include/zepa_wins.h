/* The SMB service's workgroup settings: domain membership and workgroup or realm from
 * the [global] section of "/usr/zepa/etc/smb.conf", and its switch in
 * "/etc/zepainfo.conf". */
#ifndef ZEPA_WINS_H
#define ZEPA_WINS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The realm (security "ads") or the workgroup into szBuf, cut to cbBuf - 1 characters;
 * *pIsDomain 1 for security "domain" or "ads"; *pSmbOn (when not NULL) as
 * SambaIsEnabled. 0, or -1 with the error state set. */
int ZEPAWinsQuery1(char *szBuf, int cbBuf, int *pIsDomain, int *pSmbOn);
/* 1 when "runsamba" is "yes" in any letter case, else 0. */
int SambaIsEnabled(void);

#ifdef __cplusplus
}
#endif

#endif

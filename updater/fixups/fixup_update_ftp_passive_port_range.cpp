#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "fixups.h"
#include "updater.h"
#include "molb_conf.h"
#include "molb_file.h"

namespace {

// The port stored under key, 0 when the key is absent; -1 when it cannot be read.
// Numbers read as the appliance's 32-bit strtol reads them, on any machine: beyond its
// range they stop at its ends.
int ReadPort(const char *szKey, int32_t *pPort)
{
	char szBuf[128] = {};
	int32_t r = MOLBFileGetKeyValue(SZF_ZEPA_INFO, szKey, szBuf, sizeof szBuf, 0);
	if (r < 0)
		return -1;
	long long port = r > 0 ? strtoll(szBuf, nullptr, 10) : 0;
	*pPort = static_cast<int32_t>(std::clamp<long long>(port, INT32_MIN, INT32_MAX));
	return 0;
}

} // namespace

int UpdateFTPPassivePortRange(void)
{
	int32_t low = 0, high = 0;
	if (ReadPort(SZK_FTP_LOW_PORT, &low) < 0)
		return UPDTFail("%s:%d(%s) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_LOW_PORT) fail",
		                UPDT_SOURCE, __LINE__, __func__);
	if (ReadPort(SZK_FTP_HIGH_PORT, &high) < 0)
		return UPDTFail("%s:%d(%s) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_HIGH_PORT) fail",
		                UPDT_SOURCE, __LINE__, __func__);
	// At most 128 ports, counted without overflow whatever numbers the file holds.
	if (high <= low || int64_t{high} - low <= 127)
		return 0;
	char szBuf[32];
	snprintf(szBuf, sizeof szBuf, "%d", static_cast<int>(low + 127));
	if (ZEPAINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf) < 0)
		return UPDTFail("%s:%d(%s) ZEPAINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail",
		                UPDT_SOURCE, __LINE__, __func__, szBuf);
	return 0;
}

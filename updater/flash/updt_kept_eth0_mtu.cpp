#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <fstream>
#include <string>

#include "molb_file.h"
#include "patch_private.h"

namespace {

std::string KeptPath()
{
	return UPDTBackupDir() + ".mtu";
}

} // namespace

int UPDTKeepEth0Mtu(const char *func, const char *szMtu)
{
	return UPDTReplaceFile(func, KeptPath(), std::string(szMtu) + "\n") ? 0 : -1;
}

int UPDTKeptEth0Mtu(char *szMtu, size_t size)
{
	// No plain file is no value of ours, and is never opened: a FIFO would keep us waiting.
	if (UPDTIsPlainFile(KeptPath().c_str()) != 1)
		return 0;
	std::ifstream in(KeptPath());
	std::string value;
	// Written whole through a rename: a line without its end is no value of ours.
	if (!in || !std::getline(in, value) || in.eof() || value.empty() ||
	    value.find_first_not_of("0123456789") != std::string::npos || value.size() >= size)
		return 0;
	char szNow[16] = "";
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, "eth0_mtu", szNow, sizeof szNow, 0) <= 0 ||
	    strcmp(szNow, UPDT_FLASH_ETH0_MTU) != 0) {
		syslog(LOG_ERR, "%s(%d): eth0_mtu [%s] was set after the interrupted update lowered it: "
		       "it stays, the kept [%s] is dropped", "UPDTKeptEth0Mtu", __LINE__, szNow,
		       value.c_str());
		std::string line = "Kept the eth0 MTU " + std::string(szNow) +
		                   ": it was set after the interrupted update.";
		UPDTWriteLog(line.c_str());
		UPDTForgetEth0Mtu("UPDTKeptEth0Mtu");
		return 0;
	}
	snprintf(szMtu, size, "%s", value.c_str());
	return 1;
}

void UPDTForgetEth0Mtu(const char *func)
{
	UPDTRemoveFile(func, KeptPath());
}

#include <string.h>
#include <time.h>

#include <string>

#include "molb_file.h"
#include "updater.h"

// The appliance is 32-bit: its dates go past 2038 only with the build's 64-bit time_t.
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

void UPDTWriteLog(const char *szMessage)
{
	if (szMessage == nullptr)
		return;
	char szDate[64] = "";
	time_t now = time(nullptr);
	struct tm tmNow;
	if (localtime_r(&now, &tmNow) != nullptr)
		strftime(szDate, sizeof szDate, "%Y/%m/%d %H:%M:%S", &tmNow);
	std::string line = std::string(szDate) + '\t' + szMessage;
	MOLBFileAppendLog(SZF_UPDT_LOG, line.c_str());
}

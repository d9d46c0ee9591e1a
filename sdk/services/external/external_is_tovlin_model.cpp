/*
 * Tells whether the device is a tovlin model: 1 when the "unique" tag starts with "sdkdebug" or
 * ends with "_tovlin", or when the hardware version line ends in "-q"; 0 otherwise or when a value
 * cannot be read.
 */
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string_view>

#include "holders.h"
#include "molb_conf.h"
#include "molb_file.h"
#include "zepa_external.h"

int ZEPAIsTovlinModel(void)
{
	char szBuf[100];
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO_DEFAULT, "unique", szBuf, sizeof szBuf,
	                        0) <= 0)
		return 0;
	std::string_view tag(szBuf);
	// A tag under 6 characters gives 0 without looking at the hardware version.
	if (tag.size() < 6)
		return 0;
	if (tag.starts_with("sdkdebug") || tag.ends_with("_tovlin"))
		return 1;

	molb::FilePtr fp(fopen("/proc/sys/kernel/zepa_hw_version", "r"));
	if (!fp || fgets(szBuf, sizeof szBuf, fp.get()) == nullptr)
		return 0;
	// The entry's line ends with a newline; its last character goes whatever it is.
	std::string_view version(szBuf);
	if (!version.empty())
		version.remove_suffix(1);
	// E.g. "2.1-q\n" becomes "2.1-q" and gives 1.
	return version.size() >= 2 && version.ends_with("-q") ? 1 : 0;
}

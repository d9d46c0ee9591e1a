#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "fixups.h"
#include "updater.h"
#include "molb_conf.h"
#include "molb_file.h"

namespace {

struct CodepageLanguage {
	long codepage;
	const char *szCode;
};

constexpr CodepageLanguage kLanguages[] = {
	{852, "plk"}, {866, "rus"}, {932, "jpn"}, {936, "chs"},
	{949, "krn"}, {950, "cht"}, {1254, "trk"},
};
constexpr const char kDefaultLanguage[] = "enu";

bool IsLanguageCode(const char *szValue)
{
	if (strcmp(szValue, kDefaultLanguage) == 0)
		return true;
	for (const auto &l : kLanguages)
		if (strcmp(szValue, l.szCode) == 0)
			return true;
	return false;
}

} // namespace

void UpdateCodepage(const char *szKey)
{
	if (!szKey)
		return;
	char szValue[8] = {};
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, szKey, szValue, sizeof szValue, 0) <= 0)
		strcpy(szValue, "850");
	// The fix-ups are not undone when a later step fails: a second update from the same
	// build finds the language code already there and must not turn it into "enu".
	const char *szCode = kDefaultLanguage;
	if (IsLanguageCode(szValue)) {
		szCode = szValue;
	} else {
		long codepage = strtol(szValue, nullptr, 10);
		for (const auto &l : kLanguages)
			if (l.codepage == codepage)
				szCode = l.szCode;
	}
	if (ZEPAINFOSetKeyValue(szKey, szCode) < 0)
		syslog(LOG_ERR, "%s (%d) Failed to set key [%s] to value [%s]", UPDT_SOURCE, __LINE__,
		       szKey, szCode);
}

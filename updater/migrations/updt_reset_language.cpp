#include <syslog.h>

#include "migrations_private.h"
#include "molb_conf.h"
#include "molb_error.h"
#include "zepa_external.h"

// Devices sold with the Japanese region mark keep Japanese; the others return to the
// defaults.
void UPDTResetLanguage(void)
{
	static const struct {
		const char *szKey;
		const char *szDefault;
	} kKeys[] = {{"language", "def"}, {"maillang", "enu"}, {"codepage", "enu"}};
	const bool regionM = ZEPAExternalGetSerialRegion() == 77;
	for (const auto &k : kKeys) {
		int isJapanese = MOLBFileKeyValueIs(SZF_ZEPA_INFO, k.szKey, "jpn");
		if ((isJapanese == 1 && !regionM) || (isJapanese == 0 && regionM)) {
			if (ZEPAINFOSetKeyValue(k.szKey, k.szDefault) < 0)
				syslog(LOG_ERR, "%s:%d Failed to set %s to zepainfo. zepaerr=0x%04X",
				       UPDT_SOURCE, __LINE__, k.szKey, MOLBErrorGet());
		}
	}
}

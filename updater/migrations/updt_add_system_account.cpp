#include <syslog.h>

#include "molb_file.h"
#include "updater.h"

bool UPDTAddSystemLine(const char *szFile, const char *szLine, UPDTSourceForm form)
{
	if (MOLBFileAddLine(szFile, NULL, szLine, 0) > 0)
		return true;
	if (form == UPDT_SOURCE_SPACED)
		syslog(LOG_ERR, "%s (%d) Failed to MOLBFileAddLine in to %s.", UPDT_SOURCE, __LINE__, szFile);
	else
		syslog(LOG_ERR, "%s:%d Failed to MOLBFileAddLine in to %s.", UPDT_SOURCE, __LINE__, szFile);
	return false;
}

// An account without its shadow line is not whole: the two lines are one change, which a
// failed second line or a kill between them undoes.
bool UPDTAddSystemUser(const char *szPasswd, const char *szShadow, UPDTSourceForm form)
{
	if (!UPDTAccountChangeBegin(false))
		return false;
	bool ok = UPDTAddSystemLine("/etc/passwd", szPasswd, form) &&
	          UPDTAddSystemLine("/etc/shadow", szShadow, form);
	return UPDTAccountChangeEnd(ok) && ok;
}

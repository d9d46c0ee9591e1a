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

// An account without its shadow line is not whole, so a failed second line takes the
// first back out.
bool UPDTAddSystemUser(const char *szPasswd, const char *szShadow, UPDTSourceForm form)
{
	if (!UPDTAddSystemLine("/etc/passwd", szPasswd, form))
		return false;
	if (UPDTAddSystemLine("/etc/shadow", szShadow, form))
		return true;
	MOLBFileSetLine("/etc/passwd", szPasswd, NULL, OP_FIND_PREFIX);
	return false;
}

#include <syslog.h>

#include "molb_file.h"
#include "updater.h"

namespace {

bool AddLine(const char *szFile, const char *szLine, UPDTSourceForm form)
{
	if (MOLBFileAddLine(szFile, NULL, szLine, 0) > 0)
		return true;
	if (form == UPDT_SOURCE_SPACED)
		syslog(LOG_ERR, "%s (%d) Failed to MOLBFileAddLine in to %s.", UPDT_SOURCE, __LINE__, szFile);
	else
		syslog(LOG_ERR, "%s:%d Failed to MOLBFileAddLine in to %s.", UPDT_SOURCE, __LINE__, szFile);
	return false;
}

} // namespace

// A group that lists its user before the user exists, or a passwd line without its shadow
// line, is no account: the lines are one change, which a failed line or a kill undoes.
// The indexes are marked stale inside it, so that a kill after the commit cannot leave
// them trusted.
bool UPDTAddSystemAccount(const UPDTACCOUNTLINE *pLines, int cLines, UPDTSourceForm form)
{
	if (!UPDTAccountChangeBegin(false))
		return false;
	bool ok = true;
	for (int i = 0; ok && i < cLines; i++)
		ok = !pLines[i].szLine || AddLine(pLines[i].szFile, pLines[i].szLine, form);
	if (ok)
		UPDTAccountIndexesStale();
	return UPDTAccountChangeEnd(ok) && ok;
}

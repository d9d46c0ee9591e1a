#include <syslog.h>

#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"

namespace {

constexpr int32_t kAccountLocks = 0x70;

// The account locks while a library change holds them briefly, so that its dump of the
// files from the indexes cannot drop a line added meanwhile; a holder that keeps them
// does not stop the step, which then goes on without them as it always did.
class LocksIfFree {
public:
	LocksIfFree()
	{
		const int32_t code = MOLBErrorGet();
		held_ = MOLBFileLock(kAccountLocks | MOLB_LOCK_EX, 1) == 0;
		MOLBErrorSet(code);
	}
	~LocksIfFree()
	{
		if (held_) {
			const int32_t code = MOLBErrorGet();
			MOLBFileUnlock(kAccountLocks);
			MOLBErrorSet(code);
		}
	}
	LocksIfFree(const LocksIfFree &) = delete;
	LocksIfFree &operator=(const LocksIfFree &) = delete;

private:
	bool held_ = false;
};

} // namespace

bool UPDTAddSystemLine(const char *szFile, const char *szLine, UPDTSourceForm form)
{
	LocksIfFree locks;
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
	LocksIfFree locks;
	if (!UPDTAccountChangeBegin(false))
		return false;
	bool ok = UPDTAddSystemLine("/etc/passwd", szPasswd, form) &&
	          UPDTAddSystemLine("/etc/shadow", szShadow, form);
	return UPDTAccountChangeEnd(ok) && ok;
}

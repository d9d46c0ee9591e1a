#include <errno.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "updater.h"

void UPDTEnsureUserConf(void)
{
	constexpr char kUserConf[] = "/etc/zepauser.conf";
	if (access(kUserConf, F_OK) == 0 || errno != ENOENT)
		return;
	// One of the account files: made inside an account change, or the roll-back of a
	// change a killed process left would remove it again.
	if (!UPDTAccountChangeBegin(true))
		return;
	molb::FileRewrite empty(kUserConf);
	UPDTAccountChangeEnd(empty.Begin() == 0 && empty.Commit() == 0);
}

#include <errno.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "updater.h"

void UPDTEnsureUserConf(void)
{
	constexpr char kUserConf[] = "/etc/zepauser.conf";
	if (access(kUserConf, F_OK) == 0 || errno != ENOENT)
		return;
	molb::NewFile empty(kUserConf);
	if (empty.Open() == 0)
		empty.Commit();
}

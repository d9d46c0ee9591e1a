#include <errno.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "updater.h"
#include "zepa_user_db.h"

void UPDTEnsureUserConf(void)
{
	constexpr char kUserConf[] = ZEPA_USER_CONF_FILE;
	if (access(kUserConf, F_OK) == 0 || errno != ENOENT)
		return;
	// One of the account files: made inside an account change, or the roll-back of a
	// change a killed process left would remove it again.
	if (!UPDTAccountChangeBegin(true))
		return;
	molb::NewFile empty(kUserConf);
	UPDTAccountChangeEnd(empty.Open() == 0 && empty.Commit() == 0);
}

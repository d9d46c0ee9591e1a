#include <stdlib.h>
#include <sys/wait.h>

#include "updater.h"

int UPDTExecute(const char *szCommand)
{
	if (szCommand == nullptr)
		return -1;
	int status = system(szCommand);
	if (status == -1)
		return UPDTFail("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__,
		                szCommand, -1);
	// A command killed by a signal did not finish its work: that is a failure too.
	int code = WIFEXITED(status) ? WEXITSTATUS(status) : status;
	if (!WIFEXITED(status) || code != 0)
		return UPDTFail("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__,
		                szCommand, code);
	return 0;
}

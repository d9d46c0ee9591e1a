#include "bdb_private.h"
#include "error_state.h"
#include "user_private.h"

extern "C" int32_t ZEPAUserDBRebuild(void)
{
	/* A build of another process that has just ended replaced the set as well. */
	if (UserDBBuildSet(ZEPA_USER_DB_BASE) >= 0)
		return 0;
	/* a set that could not be made is the open's failure; a move or a full /tmp says so */
	return BDbRebuildFailed();
}

#include "error_state.h"
#include "user_private.h"

extern "C" int32_t ZEPAUserDBRebuild(void)
{
	/* A build of another process that has just ended replaced the set as well. */
	return UserDBBuildSet(ZEPA_USER_DB_BASE) < 0 ? -1 : 0;
}

#include "bdb_private.h"
#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBRebuild(void)
{
	/* A build of another process that has just ended replaced the set as well. */
	if (GroupDbBuildSet(ZEPA_GROUP_DB_BASE) >= 0)
		return 0;
	/* a set that could not be made is the open's failure; a move or a full /tmp says so */
	return BDbRebuildFailed();
}

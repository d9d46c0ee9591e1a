#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBRebuild(void)
{
	/* A build of another process that has just ended replaced the set as well. */
	return GroupDbBuildSet(ZEPA_GROUP_DB_BASE) < 0 ? -1 : 0;
}

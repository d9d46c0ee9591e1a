/* The group family's helpers that several of its functions share. Each keeps the name
 * its error state has always reported (MOLB_SOURCE per section). */
#include <string>

#include "group_private.h"

namespace zepa_group {

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "group_db_build_set"

namespace {

int Fill(ZEPABDB **ppHandles, void *)
{
	ZEPAGROUPDB db = {};
	db.pGRPName = ppHandles[0];
	db.pGRPGID = ppHandles[1];
	db.pGRPDesc = ppHandles[2];
	return ZEPAGroupDBBuild(&db) < 0 ? -1 : 0;
}

} // namespace

/* Walks and lookups start at the name index, and the freshness check judges the set by
 * it first: renamed last, it keeps the old set readable until the new one is whole. */
int GroupDbBuildSet(const char *szBase)
{
	GroupDbFiles live(szBase), temp((std::string(szBase) + ".tmp").c_str());
	if (!live.ok || !temp.ok) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	return BDbSetBuild(temp.set, live.set, 3, Fill, nullptr);
}

#pragma pop_macro("MOLB_SOURCE")

} // namespace zepa_group

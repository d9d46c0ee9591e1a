#include <string>

#include "error_state.h"
#include "user_private.h"

namespace {

int Fill(ZEPABDB **ppHandles, void *)
{
	ZEPAUSERDB db = {};
	for (int i = 0; i < USER_DB_FILE_COUNT; i++)
		*UserDBSlot(&db, i) = ppHandles[i];
	return ZEPAUserDBBuild(&db) < 0 ? -1 : 0;
}

} // namespace

/* The set is renamed into place with the name file last. Every read starts at the name
 * file (a user is found, or listed, there first), and the freshness check judges the set
 * by it: while it is missing the set is not whole and is built again, and while the old
 * one stands the old set reads as before, the files already renamed being whole files
 * built from the same text files. So a reader sees the old users or the new ones, never
 * a set that shows none. */
int UserDBBuildSet(const char *szBase)
{
	UserDBFiles live(szBase), temp((std::string(szBase) + ".tmp").c_str());
	return BDbSetBuild(temp.files, live.files, USER_DB_FILE_COUNT, Fill, nullptr);
}

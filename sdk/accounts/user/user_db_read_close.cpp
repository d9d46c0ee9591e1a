/*
 * A shared handle frees only its struct, leaving the index files open; any other goes through
 * ZEPAUserDBClose.
 */
#include <stdlib.h>

#include "error_state.h"
#include "user_db_files.h"

namespace zepa_user {

void UserDbReadClose(ZEPAUSERDB *pDb, bool fShared)
{
	if (fShared)
		free(pDb);
	else
		ZEPAUserDBClose(pDb);
}

} // namespace zepa_user

/*
 * Builds a share index file from smb.conf. ShareDBBuildFile describes a temporary and a live file
 * and hands them to BDbSetBuild with Fill as the callback. Fill opens smb.conf and lets
 * ZEPAShareDBBuild parse it into the first handle it is given.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "bdb_private.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

int Fill(ZEPABDB **ppHandles, void *)
{
	molb::FilePtr conf(fopen(ZEPA_SMB_CONF_PATH, "re"));
	if (!conf) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	ZEPASHAREDB db = {ppHandles[0]};
	return ZEPAShareDBBuild(conf.get(), &db) < 0 ? -1 : 0;
}

} // namespace

int32_t ShareDBBuildFile(const char *szPath)
{
	// The standard index path uses its fixed temporary name, and any other path gets ".tmp"
	// appended: "/a/s.db" builds under "/a/s.db.tmp".
	std::string temp = strcmp(szPath, ZEPA_SHARE_DB_PATH) == 0 ? std::string(ZEPA_SHARE_DB_TMP_PATH)
	                                                           : std::string(szPath) + ".tmp";
	const BDBSETFILE live = {szPath, 0, 0644}, tmp = {temp.c_str(), 0, 0644};
	return BDbSetBuild(&tmp, &live, 1, Fill, nullptr);
}

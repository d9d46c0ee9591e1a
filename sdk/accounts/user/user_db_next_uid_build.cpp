// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_build"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string_view>

#include "byte_order.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "molb_proc.h"
#include "molb_unicode.h"
#include "user_db_files.h"

using namespace zepa_user;

// Stores the next uid in the uid index as the 4-byte little-endian value of "#CURRENT_UID". The
// value comes from a "#$_@UID__INDEX@_$<n>$" marker in the misc file when n lies in 1024..3072;
// otherwise it is the number in the last uid-index key.
static int32_t UserDBNextUidBuildBody(ZEPAUSERDB *pDb)
{
	if (pDb == NULL || pDb->pPWDUID == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(fopen(kMisc, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	char prefix[64];
	snprintf(prefix, sizeof prefix, "#$%s$", "_@UID__INDEX@_");
	const size_t cbPrefix = strlen(prefix);
	long candidate = -1;
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		const char *hash = strchr(reader.Text(), '#');
		if (hash == NULL || strncmp(hash, prefix, cbPrefix) != 0)
			continue;
		char *end = NULL;
		// A number not closed by '$' stays the candidate but the scan goes on, so a later closed
		// marker overrides it.
		candidate = strtol(hash + cbPrefix, &end, 10);
		if (*end == '$')
			break;
	}
	if (reader.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	int32_t next = static_cast<int32_t>(candidate);
	// Example: a marker of 2000 is used as is, while 0, 5000 or no marker at all (-1) falls back
	// to the last key of the uid index.
	if (candidate < 1024 || candidate > 3072) {
		if (ZEPABDbCursorSetType(pDb->pPWDUID, BDB_CURSOR_LAST) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
			return -1;
		}
		Record key, data;
		if (Step(pDb->pPWDUID, key, data) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_DB_READ);
			return -1;
		}
		next = Atoi32(std::string(key.Text()).c_str());
	}
	/* Meta values are 4 bytes, least significant first, on every build. */
	unsigned char value[4];
	molb::PutLE32(value, static_cast<uint32_t>(next));
	// The length 12 is the key text without its NUL, unlike the name and uid keys.
	if (ZEPABDbSet(pDb->pPWDUID, "#CURRENT_UID", 12, value, sizeof value) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_DB_WRITE);
		return -1;
	}
	return 0;
}

extern "C" int32_t UserDBNextUidBuild(ZEPAUSERDB *pDb)
{
	return NoThrow([&] { return UserDBNextUidBuildBody(pDb); });
}

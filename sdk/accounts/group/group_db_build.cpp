/*
 * Rebuilds the group indexes from the text files. Each entry line of the group file is stored by
 * upper-cased name in pGRPName, its member list filtered through the user database, and the name
 * key is stored by six-digit gid in pGRPGID; the first line of a name wins. The gid counter
 * follows, then domain groups, whose failure is only reported, then descriptions, and last the
 * sync time. A std::string allocation that throws ends the build with NO_MEMORY.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "file_rewrite.h"
#include "group_private.h"
#include "zepa_group_db.h"
#include "zepa_user_db.h"

using namespace zepa_group;

namespace {

/* A read that stopped before the end of the file fails the build. */
int CheckEnd(FILE *f)
{
	// An error flag, or a stream that is not yet at its end, both count as a read cut short.
	if (ferror(f) || !feof(f)) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_READ, "%s:%d feof failed. errno=%d/%m", errno);
	}
	return 0;
}

/* Each line of the file that is no comment line, handed to fn, then the check that the
 * read reached the end; a negative result of fn ends the walk with -1. */
template <class Fn>
int EachEntryLine(FILE *f, Fn fn)
{
	molb::LineReader reader;
	while (reader.Next(f)) {
		char *text = reader.Text();
		if (text[0] == '#')
			continue;
		if (fn(text) < 0)
			return -1;
	}
	return CheckEnd(f);
}

int BuildGroups(ZEPAGROUPDB *pDb)
{
	if (!pDb->pGRPName || !pDb->pGRPGID) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr f(fopen(ZEPA_GROUP_FILE, "re"));
	if (!f) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::HeldPtr<ZEPAUSERDB, ZEPAUserDBClose> users(ZEPAUserDBOpen());
	if (!users) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return EachEntryLine(f.get(), [&](char *text) {
		// Cut at the first line end; a line without one is taken whole.
		text[strcspn(text, "\n")] = '\0';
		char *c1 = strchr(text, ':');
		if (!c1)
			return 0;
		char *c2 = strchr(c1 + 1, ':');
		char *c3 = c2 ? strchr(c2 + 1, ':') : nullptr;
		// Lines with fewer than three colons are skipped, not failed.
		if (!c3)
			return 0;
		std::string name(text, c1 - text);
		std::string key;
		// A size query first, then the key written into a buffer one byte longer for its
		// terminator; the later resize drops that byte from the string, but c_str() keeps it, so
		// cbKey + 1 stores the terminator with the key.
		int32_t cbKey = MOLBUnicodeUTF8StrUpper(name.c_str(), nullptr, 0);
		if (cbKey >= 0) {
			key.resize(cbKey + 1);
			cbKey = UpperKey(name.c_str(), key.data(), (int32_t)key.size());
		}
		/* a group that cannot be keyed would be lost at the next dump: stop instead */
		if (cbKey < 0) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_GROUP_NAME,
			                      "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s.", name.c_str());
		}
		key.resize(cbKey);
		std::string gidField(c2 + 1, c3 - c2 - 1);
		int32_t gid = ParseGid(gidField.c_str());
		// A 0 from ParseGid is accepted only when the field begins with '0'; an empty gid field
		// giving 0 fails the whole build.
		if (gid == 0 && gidField[0] != '0') {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			return -1;
		}
		/* the first line of a name is the group, as the system's own lookup sees it */
		BDbBuffer seen;
		// Found means a duplicate name; NOT_FOUND goes on to store it; any other lookup error
		// fails the build.
		if (ZEPABDbGet(pDb->pGRPName, key.c_str(), cbKey + 1, &seen.p, &seen.cb) == 0) {
			syslog(LOG_ERR, "%s:%d %s: group %s named twice, later line left out", MOLB_SOURCE,
			       __LINE__, ZEPA_GROUP_FILE, name.c_str());
			return 0;
		} else if (MOLBErrorGet() != MOLB_ERR_NOT_FOUND) {
			return -1;
		}
		char *szOut = nullptr;
		int32_t cbList = 0;
		int rc = ZEPAUserGetValidUserList2(c3 + 1, &szOut, &cbList, nullptr, users.get());
		CharPtr list(szOut);
		if (rc < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserGetValidUserList2() failed! zepaerr=0x%04X",
			       MOLB_SOURCE, __LINE__, MOLBErrorGet());
			return -1;
		}
		// The first three fields are stored as read, the member field replaced by the filtered
		// list.
		std::string line = std::string(text, c3 - text) + ":" + list.get();
		char szGid[16];
		// Zero-padded to six digits: gid 42 keys as "000042" with cbGid 7 counting the terminator,
		// so up to six digits byte order matches numeric order.
		int cbGid = snprintf(szGid, sizeof szGid, "%06d", gid) + 1;
		if (ZEPABDbSet(pDb->pGRPName, key.c_str(), cbKey + 1, line.c_str(),
		               (int)line.size() + 1) < 0 ||
		    ZEPABDbSet(pDb->pGRPGID, szGid, cbGid, key.c_str(), cbKey + 1) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbSet() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
		return 0;
	});
}

int BuildCurrentGid(ZEPAGROUPDB *pDb)
{
	if (!pDb->pGRPGID) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char szPrefix[64];
	// The marker may stand anywhere in a line, followed by the number.
	snprintf(szPrefix, sizeof szPrefix, "#$%s$", "_@GID__INDEX@_");
	size_t cbPrefix = strlen(szPrefix);
	molb::FilePtr f(fopen(ZEPA_GROUP_FILE, "re"));
	if (!f) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader reader;
	long found = -1;
	while (reader.Next(f.get())) {
		const char *hash = strchr(reader.Text(), '#');
		if (!hash || strncmp(hash, szPrefix, cbPrefix) != 0)
			continue;
		char *end = nullptr;
		long n = strtol(hash + cbPrefix, &end, 10);
		// Each marker overwrites found; one whose number ends in '$' stops the search, so a line
		// holding the prefix then "1005$" gives 1005.
		found = n;
		if (*end == '$')
			break;
	}
	// Only a reader failure is checked; CheckEnd then decides from the stream's flags.
	if (reader.Failed() && CheckEnd(f.get()) < 0)
		return -1;
	int32_t current;
	// A missing or out-of-range marker falls back to the last key of the gid index.
	if (found >= ZEPA_GID_FIRST_FREE && found <= ZEPA_GID_MAX) {
		current = (int32_t)found;
	} else {
		BDbBuffer key, value;
		if (ZEPABDbCursorSetType(pDb->pGRPGID, BDB_CURSOR_LAST) < 0) {
			MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
			return -1;
		}
		if (ZEPABDbCursorGet(pDb->pGRPGID, 1, &key.p, &key.cb, &value.p, &value.cb) == 0) {
			std::string text(static_cast<const char *>(key.p), key.cb);
			// The key is the padded gid text, so "000042" reads as 42.
			current = atoi(text.c_str());
		} else if (MOLBErrorGet() == MOLB_ERR_DB_END) {
			/* no group at all: the first free gid comes next */
			current = ZEPA_GID_FIRST_FREE;
		} else {
			MOLB_SET_ERROR(MOLB_ERR_DB_READ);
			return -1;
		}
	}
	if (BDbMetaIntSet(pDb->pGRPGID, ZEPABDB_KEY_CURRENT_GID, ZEPABDB_KEY_CURRENT_GID_LEN,
	                  current) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_DB_WRITE);
		return -1;
	}
	return 0;
}

int BuildDescriptions(ZEPAGROUPDB *pDb)
{
	if (!pDb->pGRPDesc) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr f(fopen(ZEPA_GROUP_DESC_FILE, "re"));
	if (!f) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return EachEntryLine(f.get(), [&](char *text) {
		std::string line(text);
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		size_t colon = line.find(':');
		if (colon == std::string::npos) {
			syslog(LOG_ERR, "%s:%d %s format error, group name = %s", MOLB_SOURCE, __LINE__,
			       ZEPA_GROUP_DESC_FILE, text);
			return 0;
		}
		char szKey[128];
		// A name whose key does not fit 128 bytes is logged and skipped, as is a line without a
		// colon.
		int cbKey = UpperKey(line.substr(0, colon).c_str(), szKey, sizeof szKey);
		if (cbKey < 0) {
			syslog(LOG_ERR, "%s:%d %s format error, group name = %s", MOLB_SOURCE, __LINE__,
			       ZEPA_GROUP_DESC_FILE, text);
			return 0;
		}
		// The whole line, name included, is stored under the key with its terminator.
		return ZEPABDbSet(pDb->pGRPDesc, szKey, cbKey + 1, line.c_str(), (int)line.size() + 1) < 0
		               ? -1
		               : 0;
	});
}

} // namespace

int32_t ZEPAGroupDBBuild(ZEPAGROUPDB *pDb)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	try {
		if (BuildGroups(pDb) < 0 || BuildCurrentGid(pDb) < 0)
			return -1;
		// Checked again here because the domain build reads pGRPName directly.
		if (!pDb->pGRPName) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
		// A failed domain build is logged and sent to the event log, yet the descriptions are
		// still built.
		if (GroupDBDomainBuild(pDb->pGRPName) < 0) {
			syslog(LOG_ERR, "%s:%d GroupDBDomainBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			if (system("/usr/zepa/bin/zepalogset1 sys err 0x1180050A") < 0) {
				/* the event log is a report only */
			}
		}
		if (BuildDescriptions(pDb) < 0)
			return -1;
	} catch (...) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	// The sync time is set only after every index above is built.
	return GroupDbConfSyncTimeSet(pDb, nullptr, nullptr);
}

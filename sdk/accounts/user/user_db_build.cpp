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

namespace {

/* The line as stored: up to its first newline (or NUL). */
std::string_view LineText(molb::LineReader &reader)
{
	std::string_view line = reader.View();
	size_t nl = line.find('\n');
	return nl == std::string_view::npos ? line : line.substr(0, nl);
}

/* Upper-cased key of a line's first field; 0 skips the line (a name no key can hold),
 * -1 fails the step (no memory, or ICU itself failing). */
int32_t LineKey(std::string_view field, char *szKey, const char *szPath, std::string_view line)
{
	std::string name(field);
	int32_t cb = UserNameKey(name.c_str(), szKey);
	if (cb > 0)
		return cb;
	if (cb < 0 && MOLBError == MOLB_ERR_NO_MEMORY)
		return -1;
	syslog(LOG_ERR, "%s:%d %s format error, user name = %.*s", MOLB_SOURCE, __LINE__, szPath,
	       static_cast<int>(line.size()), line.data());
	return 0;
}

} // namespace

static int32_t UserDBPasswdBuildBody(ZEPAUSERDB *pDb)
{
	if (pDb == NULL || pDb->pPWDName == NULL || pDb->pPWDUID == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(fopen(kPasswd, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string line(LineText(reader));
		if (line.empty() || line[0] == '#')
			continue;
		size_t c1 = line.find(':');
		size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
		size_t c3 = c2 == std::string::npos ? c2 : line.find(':', c2 + 1);
		if (c3 == std::string::npos)
			continue;
		char key[kNameKeySize];
		int32_t cbKey = LineKey(std::string_view(line).substr(0, c1), key, kPasswd, line);
		if (cbKey < 0)
			return -1;
		if (cbKey == 0)
			continue;
		const char *szUid = line.c_str() + c2 + 1;
		const int32_t uid = Atoi32(szUid);
		if (uid == 0 && szUid[0] != '0') {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			return -1;
		}
		/* A uid of more than six digits keeps its whole key: cut to six it would name
		 * another user. */
		char uidKey[16];
		int cbUid = snprintf(uidKey, sizeof uidKey, "%06d", uid) + 1;
		if (ZEPABDbSet(pDb->pPWDName, key, cbKey, line.c_str(), static_cast<int32_t>(line.size()) + 1) != 0 ||
		    ZEPABDbSet(pDb->pPWDUID, uidKey, cbUid, key, cbKey) != 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbSet() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
	}
	if (reader.Failed()) {
		syslog(LOG_ERR, "%s:%d feof failed. errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return 0;
}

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
		candidate = strtol(hash + cbPrefix, &end, 10);
		if (*end == '$')
			break;
	}
	if (reader.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	int32_t next = static_cast<int32_t>(candidate);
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
	if (ZEPABDbSet(pDb->pPWDUID, "#CURRENT_UID", 12, value, sizeof value) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_DB_WRITE);
		return -1;
	}
	return 0;
}

static int32_t UserDBGetLineBuildBody(ZEPABDB *pFile, const char *szPath, const char *szSeparators)
{
	if (pFile == NULL || szPath == NULL || szSeparators == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(fopen(szPath, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string line(LineText(reader));
		if (!line.empty() && line[0] == '#')
			continue;
		size_t sep = line.find_first_of(szSeparators);
		if (sep == std::string::npos) {
			syslog(LOG_ERR, "%s:%d %s format error, user name = %s", MOLB_SOURCE, __LINE__, szPath,
			       line.c_str());
			continue;
		}
		char key[kNameKeySize];
		int32_t cbKey = LineKey(std::string_view(line).substr(0, sep), key, szPath, line);
		if (cbKey < 0)
			return -1;
		if (cbKey == 0)
			continue;
		if (ZEPABDbSet(pFile, key, cbKey, line.c_str(), static_cast<int32_t>(line.size()) + 1) != 0)
			return -1;
	}
	if (reader.Failed()) {
		syslog(LOG_ERR, "%s:%d Fail to read the end of the file. errno=%d/%m", MOLB_SOURCE,
		       __LINE__, errno);
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return 0;
}

static int32_t ZEPAUserDBBuildBody(ZEPAUSERDB *pDb)
{
	if (pDb == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (UserDBPasswdBuild(pDb) != 0) {
		syslog(LOG_ERR, "%s:%d UserDBPasswdBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (UserDBNextUidBuild(pDb) != 0) {
		syslog(LOG_ERR, "%s:%d UserDBNextUidBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (UserDBDomainBuild(pDb->pPWDName) != 0) {
		const int32_t code = MOLBErrorGet();
		syslog(LOG_ERR, "%s:%d UserDBDomainBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, code);
		if (system("/usr/zepa/bin/zepalogset1 sys err 0x1180050A") == -1)
			syslog(LOG_ERR, "%s:%d system() failed. errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
		/* A domain list that is not there yet leaves the domain users out; a box that
		 * cannot read or store what is there fails the build. */
		if (code != MOLB_ERR_NO_FILE) {
			MOLB_SET_ERROR(code);
			return -1;
		}
	}
	const struct {
		ZEPABDB *pFile;
		const char *szPath;
	} lines[] = {{pDb->pPWDShadow, kShadow}, {pDb->pPWDZepaser, kMisc}, {pDb->pPWDSMB, kSmbPasswd}};
	for (const auto &l : lines) {
		if (UserDBGetLineBuild(l.pFile, l.szPath, ":") != 0) {
			syslog(LOG_ERR, "%s:%d UserDBGetLineBuild() failed! zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
	}
	if (UserDbConfSyncTimeSet(pDb) != 0) {
		syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	return 0;
}

extern "C" int32_t UserDBPasswdBuild(ZEPAUSERDB *pDb)
{
	return NoThrow([&] { return UserDBPasswdBuildBody(pDb); });
}

extern "C" int32_t UserDBNextUidBuild(ZEPAUSERDB *pDb)
{
	return NoThrow([&] { return UserDBNextUidBuildBody(pDb); });
}

extern "C" int32_t UserDBGetLineBuild(ZEPABDB *pFile, const char *szPath, const char *szSeparators)
{
	return NoThrow([&] { return UserDBGetLineBuildBody(pFile, szPath, szSeparators); });
}

extern "C" int32_t ZEPAUserDBBuild(ZEPAUSERDB *pDb)
{
	return NoThrow([&] { return ZEPAUserDBBuildBody(pDb); });
}

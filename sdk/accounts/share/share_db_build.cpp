#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "molb_file.h"
#include "molb_string.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

constexpr int32_t kNameSize = 495;

/* Codes that say the environment failed rather than the section: a build that meets
 * one fails instead of leaving shares out. */
bool IsEnvironmentFailure(int32_t code)
{
	switch (code) {
	case MOLB_ERR_NO_MEMORY:
	case MOLB_ERR_OPEN:
	case MOLB_ERR_NO_SPACE:
	case MOLB_ERR_IO:
	case MOLB_ERR_INTERRUPTED:
	case MOLB_ERR_READ_ONLY:
	case MOLB_ERR_DB_READ:
	case MOLB_ERR_DB_WRITE:
	case MOLB_ERR_DB_DELETE:
		return true;
	default:
		return false;
	}
}

/* The collections of the open section; both may move while they grow. */
struct Section {
	MOLBSZLIST *lines = PslMOLBSzListAlloc(512);
	MOLBSZHASH *pairs = MOLBSzHashAlloc(1024);
	int32_t type = -1;
	char name[kNameSize] = {};
	~Section()
	{
		MOLBSzListFree(lines);
		MOLBSzHashFree(pairs);
	}
	void Drop()
	{
		ShareDBClearOne(lines, pairs, type);
		type = -1;
	}
};

/* Stores the open section; false when the environment failed, which fails the build.
 * A section that is only wrong is logged and left out. */
bool Store(ZEPASHAREDB *pDb, Section &s)
{
	if (s.type < 0)
		return true;
	MOLBErrorSet(0);
	if (ShareDBSetOne(pDb, s.lines, s.pairs, s.name, s.type) < 0) {
		int32_t code = MOLBErrorGet();
		syslog(LOG_ERR, "%s:%d ShareDBSetOne() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__, code);
		if (IsEnvironmentFailure(code))
			return false;
	}
	s.Drop();
	return true;
}

/* The key under which a share's pair is kept. Samba takes a parameter's name in any
 * letter case with its blanks anywhere, knows "guest ok" also as "public" and
 * "writeable" also as "writable", "write ok" and, the other way round, "read only"; the
 * last of them in a section is the one it goes by. So these are all kept under the one
 * key the share type is read from (fInvert set for "read only"), the later one replacing
 * the earlier, and a dump never opens a share Samba kept closed. */
const char *SambaKey(const char *szKey, bool &fInvert)
{
	static const struct {
		const char *name;
		const char *key;
		bool invert;
	} kNames[] = {
		{"guestok", "guest ok", false}, {"public", "guest ok", false},
		{"writeable", "writeable", false}, {"writable", "writeable", false},
		{"writeok", "writeable", false}, {"readonly", "writeable", true},
	};
	char name[16];
	size_t n = 0;
	for (const char *p = szKey; *p; p++) {
		if (strchr(" \t\n\v\f\r", *p))
			continue;
		if (n == sizeof name - 1)
			return szKey;
		name[n++] = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
	}
	name[n] = '\0';
	fInvert = false;
	for (const auto &k : kNames) {
		if (strcmp(name, k.name) == 0) {
			fInvert = k.invert;
			return k.key;
		}
	}
	return szKey;
}

/* "read only" as "writeable": a yes/no word the other way round; a value Samba refuses
 * stays as it is, refused all the same. */
const char *Inverted(const char *szValue)
{
	MOLBErrorKept kept;
	switch (ShareFTypeGetFromConf("yes", szValue)) {
	case SHARE_FTYPE_GUEST_WRITE:
		return "no";
	case SHARE_FTYPE_GUEST_READ:
		return "yes";
	default:
		return szValue;
	}
}

/* One line of the open section; false when it cannot be taken. */
bool AddLine(Section &s, char *line)
{
	if (MOLBStrTrimSpace(line, nullptr) < 0)
		return false;
	if (s.type == 1)
		return MOLBSzListPush(&s.lines, line) >= 0;
	MOLBSZLIST *pair = PslMOLBSzListAlloc(512);
	if (!pair)
		return false;
	bool ok;
	if (MOLBStrSepPair(line, &pair) < 0) {
		ok = line[0] == '\0' && MOLBErrorGet() != MOLB_ERR_NO_MEMORY;
	} else {
		bool invert = false;
		const char *key = SambaKey(SzMOLBSzListGet(pair, 0), invert);
		const char *value = SzMOLBSzListGet(pair, 1);
		ok = MOLBSzHashSetValue(&s.pairs, key, invert ? Inverted(value) : value) >= 0;
	}
	MOLBSzListFree(pair);
	return ok;
}

} // namespace

int32_t ZEPAShareDBBuild(FILE *pConf, ZEPASHAREDB *pDb)
{
	if (!pConf || !pDb || !pDb->pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	Section s;
	if (!s.lines || !s.pairs) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	molb::LineReader reader;
	while (reader.Next(pConf)) {
		char *line = reader.Text();
		if (MOLBFileIsSectionLine(line, static_cast<int32_t>(strlen(line)))) {
			if (!Store(pDb, s))
				return -1;
			s.Drop();
			if (ZEPAShareParseSectionName(line, s.name, kNameSize) < 0) {
				syslog(LOG_ERR, "%s:%d Failed to parse section name[%s], zepaerr=0x%04X", MOLB_SOURCE,
				       __LINE__, line, MOLBErrorGet());
				continue;
			}
			s.type = ZEPAShareSectionTypeGet(s.name);
			if (s.type == 1 && MOLBSzListPush(&s.lines, s.name) < 0) {
				syslog(LOG_ERR, "%s:%d MOLBSzListPush [%s] failed!! zepaerr=0x%04X", MOLB_SOURCE,
				       __LINE__, s.name, MOLBErrorGet());
				return -1;
			}
			continue;
		}
		if (s.type < 0)
			continue;
		MOLBErrorSet(0);
		if (!AddLine(s, line)) {
			int32_t code = MOLBErrorGet();
			syslog(LOG_ERR, "%s:%d Failed to set section data. section[%s], zepaerr=0x%04X",
			       MOLB_SOURCE, __LINE__, s.name, code);
			/* no memory is no fault of the section: every share after it would go too */
			if (code == MOLB_ERR_NO_MEMORY)
				return -1;
			s.Drop();
		}
	}
	if (reader.Failed() || !feof(pConf)) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_READ,
		                      "%s:%d Fail to read the end of the file. errno=%d/%m", errno);
	}
	if (!Store(pDb, s))
		return -1;
	struct stat st;
	if (fstat(fileno(pConf), &st) != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_STAT, "%s:%d fstat() failed!! errno=%d/%m", errno);
	}
	if (ZEPABDbConfSyncTimeSet(pDb->pDb, st.st_mtime) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbConfSyncTimeSet() failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return 0;
}

/*
 * Edits the account names on the rsync daemon's "auth users" line: op 1 adds the new name, op 2
 * renames the old one (adding the new when the old is absent), op 3 removes the old. The line is
 * read, split into names without the placeholder, edited as a list, rebuilt whole within
 * kAuthLineSize bytes and written back; when no such line exists, ops 1 and 2 add one holding the
 * new name and op 3 does nothing.
 */
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "holders.h"
#include "molb_file.h"
#include "molb_list.h"
#include "molb_string.h"
#include "netbkp_private.h"
#include "zepa_netbkp.h"

namespace {

using netbkp::kConf;
using netbkp::kPlaceholder;
using netbkp::kSetSource;

/* A list that the adding calls may move: they take &p. */
using List = molb::Held<MOLBSZLIST, MOLBSzListFree>;

/* The names of the line's value, split as the daemon splits them, without the
 * placeholder. */
int ReadNames(char *szValue, List &names)
{
	List raw(PslMOLBSzListAlloc(1024));
	if (raw.p == NULL || MOLBStrSep(szValue, ", \t", &raw.p) < 0)
		return -1;
	for (int32_t i = 0; i < raw.p->cItems; i++) {
		const char *szItem = SzMOLBSzListGet(raw.p, i);
		// Empty items and placeholder entries in any case are dropped, so only real names reach
		// the list.
		if (szItem[0] == '\0' || strcasecmp(szItem, kPlaceholder) == 0)
			continue;
		if (MOLBSzListPush(&names.p, szItem) < 0)
			return -1;
	}
	return 0;
}

/* Appends the text within the line buffer; false when it does not fit. */
bool Append(char (&szLine)[netbkp::kAuthLineSize], size_t &len, const char *szText)
{
	size_t cb = strlen(szText);
	// The last byte stays for the NUL: at len 120, seven bytes fit and eight do not.
	if (len + cb >= sizeof szLine)
		return false;
	memcpy(szLine + len, szText, cb + 1);
	len += cb;
	return true;
}

}

int NetBackupSetAuthUser(const char *szOldName, const char *szNewName, int op)
{
	// Op 3 needs the old name, op 1 the new, op 2 both; any other op is refused.
	if ((op == 3 && szOldName == NULL) || (op != 3 && szNewName == NULL) ||
	    (op == 2 && szOldName == NULL) || op < 1 || op > 3) {
		syslog(LOG_ERR, "%s %s(%d) : bad parameters", kSetSource, __func__, __LINE__);
		return -1;
	}
	List names(PslMOLBSzListAlloc(1024));
	if (names.p == NULL) {
		syslog(LOG_ERR, "%s %s(%d) : PslMOLBSzListAlloc() failed", kSetSource, __func__, __LINE__);
		return -1;
	}
	char szLine[netbkp::kAuthLineSize] = {};
	int32_t rc = MOLBFileGetLine(kConf, "auth users =", szLine, sizeof szLine, 0);
	if (rc < 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBFileGetLine(szStrFile=[%s], szKey=[auth users]) failed",
		       kSetSource, __func__, __LINE__, kConf);
		return -1;
	}
	// Zero finds no line: op 3 has nothing to remove, the others start one.
	if (rc == 0) {
		if (op == 3)
			return 0;
		snprintf(szLine, sizeof szLine, "auth users = %s", szNewName);
		if (MOLBFileAddLine(kConf, NULL, szLine, OP_ADD_AFTER) < 0) {
			syslog(LOG_ERR, "%s %s(%d): MOLBFileAddLine(szStrFile=[%s], szLine=[%s]) failed",
			       kSetSource, __func__, __LINE__, kConf, szLine);
			return -1;
		}
		return 0;
	}

	char *szValue = strchr(szLine, '=') + 1;
	if (MOLBStrTrimSpace(szValue, NULL) < 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBStrTrimSpace(szInputStr=[%s]) failed", kSetSource,
		       __func__, __LINE__, szValue);
		return -1;
	}
	if (ReadNames(szValue, names) != 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBStrSep(szInputStr=[%s]) failed", kSetSource, __func__,
		       __LINE__, szValue);
		return -1;
	}
	int32_t iOld = szOldName != NULL ? MOLBSzListCaseFind(names.p, szOldName) : -1;
	// Op 3 looks up "", which ReadNames never keeps, so iNew is -1.
	int32_t iNew = MOLBSzListCaseFind(names.p, szNewName != NULL ? szNewName : "");
	bool failed = false;
	if (op == 1) {
		// A name already listed in any case leaves the file unwritten.
		if (iNew >= 0)
			return 0;
		if (MOLBSzListPush(&names.p, szNewName) < 0) {
			syslog(LOG_ERR, "%s %s(%d): MOLBSzListPush() failed!! szNewRsyncName=%s", kSetSource,
			       __func__, __LINE__, szNewName);
			failed = true;
		}
	} else if (op == 2) {
		if (iOld >= 0) {
			// The new name takes the old one's place, keeping the order.
			if (MOLBSzListSet(&names.p, iOld, szNewName) < 0) {
				syslog(LOG_ERR, "%s %s(%d): MOLBSzListSet() failed!! \t\t\t\t\t   szOldName=[%s], szNewRsyncName=[%s]",
				       kSetSource, __func__, __LINE__, szOldName, szNewName);
				failed = true;
			}
		} else if (MOLBSzListPush(&names.p, szNewName) < 0) {
			syslog(LOG_ERR, "%s %s(%d): MOLBSzListPush() failed!! szNewRsyncName=%s", kSetSource,
			       __func__, __LINE__, szNewName);
			failed = true;
		}
	} else if (iOld < 0 || SzMOLBSzListRemove(names.p, iOld) == NULL) {
		syslog(LOG_ERR, "%s %s(%d): SzMOLBSzListRemove() failed!! szOldName=%s", kSetSource,
		       __func__, __LINE__, szOldName);
	}
	if (failed)
		return -1;

	/* Rebuilt whole before anything is written: a list that does not fit changes nothing. */
	size_t len = 0;
	bool fits = Append(szLine, len, "auth users = ");
	// Names join with bare commas, e.g. "auth users = root,rsync".
	for (int32_t i = 0; i < names.p->cItems && fits; i++)
		fits = (i == 0 || Append(szLine, len, ",")) && Append(szLine, len, SzMOLBSzListGet(names.p, i));
	// An emptied list writes "auth users = nobody" instead of an empty value.
	if (fits && names.p->cItems == 0)
		fits = Append(szLine, len, kPlaceholder);
	if (!fits) {
		syslog(LOG_ERR, "%s %s(%d): the auth users line would not fit %d bytes", kSetSource,
		       __func__, __LINE__, netbkp::kAuthLineSize);
		return -1;
	}
	if (MOLBFileSetLine(kConf, "auth users =", szLine, OP_FIND_PREFIX) <= 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBFileSetLine(szFile=[%s], szKey=[auth users]) failed",
		       kSetSource, __func__, __LINE__, kConf);
		return -1;
	}
	return 0;
}

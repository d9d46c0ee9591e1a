#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "backup_conf_private.h"
#include "error_state.h"
#include "file_flock.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "holders.h"
#include "molb_file.h"

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "backup_conf_find_set"

namespace bkpconf {

/* Whether the file holds a header of that set: 1, 0, or -1 with MOLB_ERR_OPEN (cannot open)
 * or MOLB_ERR_READ (read cut short). */
static int FindSet(const char *szPath, const char *szName)
{
	molb::FilePtr file(fopen(szPath, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader line;
	while (line.Next(file.get()))
		if (MOLBFileMatchSection(line.Data(), molb::LineLength(line), szName) == 1)
			return 1;
	if (line.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return 0;
}

} // namespace bkpconf

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "backup_conf_set_one"

namespace bkpconf {

namespace {

/* A missing file is written whole, the new set in it, through a temporary renamed into
 * place: a file made first and filled after would stand empty after a kill, and a step
 * that is skipped where the file exists would never come back to it. 1 written, 0 the
 * file exists (the set is added to it), -1 on failure. */
int CreateWithSet(const SetRequest &rq, const char *szName, MOLBSZHASH *pPairs)
{
	struct stat st {};
	if (stat(rq.szPath, &st) == 0)
		return 0;
	if (errno != ENOENT) {
		return MOLB_LOG_ERROR_AS(rq.szSource, __LINE__, LOG_ERR, MOLB_ERR_STAT,
		                         "%s:%d Failed to stat file [%s], errno=[%d/%m]", rq.szPath, errno);
	}
	std::string text;
	if (molb::RenderSection(szName, pPairs, kPairFormat, text) != 0)
		return -1;
	/* The mode a create would have given it. */
	mode_t mask = umask(0);
	umask(mask);
	molb::FileRewrite file(rq.szPath);
	file.SetMode(rq.createMode & ~mask);
	/* another writer that made the file meanwhile keeps it: the set is added to it */
	file.NoReplace();
	if (file.Begin() != 0 || file.Write(text) != 0 || file.Commit() != 0) {
		if (file.Existed())
			return 0;
		return MOLB_LOG_ERROR_AS(rq.szSource, __LINE__, LOG_ERR, MOLBErrorGet(),
		                         "%s:%d Failed to write file [%s], errno=[%d/%m]", rq.szPath, errno);
	}
	return 1;
}

/* A file an older build left open to others loses the bits the new one would not get:
 * the rewrite keeps the mode it finds. */
int TightenMode(const SetRequest &rq)
{
	int fd = open(rq.szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return 0;
	struct stat st {};
	int rc = 0;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777 & ~rq.createMode) != 0 &&
	    fchmod(fd, st.st_mode & 07777 & rq.createMode) != 0) {
		rc = MOLB_LOG_ERROR_AS(rq.szSource, __LINE__, LOG_ERR, MOLB_ERR_WRITE,
		                       "%s:%d Failed to chmod file [%s], errno=[%d/%m]", rq.szPath, errno);
	}
	close(fd);
	return rc;
}

int SetPairs(MOLBSZHASH **ppHash, const SetRequest &rq)
{
	for (size_t i = 0; i < rq.cPairs; i++) {
		const char *value = rq.pairs[i].value;
		if (!value && rq.emptyForNull)
			value = "";
		if (value && MOLBSzHashSetValue(ppHash, rq.pairs[i].key, value) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBSzHashSetValue() failed. errno=[0x%04X]", rq.szSource,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
	}
	return 0;
}

}

int SetOne(const SetRequest &rq, const char *szOldName, const char *szName)
{
	/* Refused before anything is read or written: such a set would not come back from
	 * the file as it went in. */
	bool sound = szName && IsSetName(szName);
	for (size_t i = 0; sound && i < rq.cPairs; i++)
		sound = IsSetValue(rq.pairs[i].value);
	if (!sound) {
		return MOLB_LOG_ERROR_AS(rq.szSource, __LINE__, LOG_ERR, MOLB_ERR_BAD_PARAM,
		                         "%s:%d bad set name or value!! szFile=[%s]", rq.szPath);
	}
	HashHolder hash(MOLBSzHashAlloc(1024));
	if (!hash.p) {
		syslog(LOG_ERR, "%s:%d out of memory!!", rq.szSource, __LINE__);
		return -1;
	}
	/* Keeps a second writer from reading between this one's read and its write (an
	 * append or a rewrite it would undo). No file (yet): nothing held. */
	molb::FileFlock lock;
	lock.Take(rq.szPath);
	/* A set whose header is in the file is replaced, even with no pair under it: adding
	 * would leave the old one beside the new. */
	bool replace = false;
	if (szOldName && szOldName[0] != '\0') {
		int found = FindSet(rq.szPath, szOldName);
		if (found > 0 && MOLBFileGetSection(rq.szPath, szOldName, &hash.p) < 0)
			found = -1;
		if (found < 0) {
			syslog(LOG_ERR, "%s:%d MOLBFileGetSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]",
			       rq.szSource, __LINE__, rq.szPath, szOldName, MOLBErrorGet());
			return -1;
		}
		replace = found > 0;
	}
	if (replace && strcmp(szOldName, szName) != 0) {
		int taken = FindSet(rq.szPath, szName);
		if (taken > 0)
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		if (taken != 0) {
			syslog(LOG_ERR, "%s:%d section [%s] taken or unreadable!! szFile=[%s], errno=[0x%04X]",
			       rq.szSource, __LINE__, szName, rq.szPath, MOLBErrorGet());
			return -1;
		}
	}
	if (SetPairs(&hash.p, rq) != 0 || TightenMode(rq) != 0)
		return -1;

	if (!replace) {
		int made = CreateWithSet(rq, szName, hash.p);
		if (made != 0)
			return made < 0 ? -1 : 0;
		/* Made just now: the add's own check of the name is under the lock. */
		if (!lock.Held())
			lock.Take(rq.szPath);
		int added = ErrMOLBFileAddSection(rq.szPath, szName, hash.p, kPairFormat);
		/* a name taken is refused as a rename onto another set is */
		if (added == 0)
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		if (added != 1) {
			syslog(LOG_ERR, "%s:%d ErrMOLBFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]",
			       rq.szSource, __LINE__, rq.szPath, szName, MOLBErrorGet());
			return -1;
		}
		return 0;
	}
	/* 0 means the set went away since it was read: nothing was written. */
	if (ErrMOLBFileSetSection(rq.szPath, szOldName, szName, hash.p, kPairFormat) != 1) {
		syslog(LOG_ERR, "%s:%d ErrMOLBFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], errno=[0x%04X]",
		       rq.szSource, __LINE__, rq.szPath, szOldName, szName, MOLBErrorGet());
		return -1;
	}
	return 0;
}

} // namespace bkpconf

#pragma pop_macro("MOLB_SOURCE")

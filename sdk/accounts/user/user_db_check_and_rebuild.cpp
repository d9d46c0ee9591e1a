#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "error_state.h"
#include "user_db_files.h"

using namespace zepa_user;

namespace {

enum { kFresh, kRebuild, kReopen, kFailed };

/* Steps 2-4 of the freshness check over the five files and their text files. An index
 * file that is not a safe regular file of ours, or that lacks its flag or its stamp, is
 * as stale as a missing one: it is rebuilt, never handed out unverified. */
int Judge(ZEPAUSERDB *pDb)
{
	for (int f = 0; f < kDbFileCount; f++) {
		char path[1024];
		snprintf(path, sizeof path, "%s%s", kDbBase, kDbFiles[f].suffix);
		struct stat st;
		if (lstat(path, &st) != 0) {
			syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", MOLB_SOURCE,
			       __LINE__, path, strerror(errno));
			return kRebuild;
		}
		if (!UserDbFileIsSafe(path, st)) {
			syslog(LOG_ERR, "%s:%d %s is not a file of ours, so rebuild db.", MOLB_SOURCE, __LINE__,
			       path);
			return kRebuild;
		}
		if (st.st_size < 8192) {
			syslog(LOG_ERR, "%s:%d st_size(%s)=%llu, so rebuild db.", MOLB_SOURCE, __LINE__, path,
			       static_cast<unsigned long long>(st.st_size));
			return kRebuild;
		}
		ZEPABDB *pFile = Member(pDb, static_cast<DbFile>(f));
		if (pFile == NULL) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return kFailed;
		}
		int32_t deprecated = ZEPABDbDeprecatedGet(pFile);
		if (deprecated == 1)
			return kReopen;
		if (deprecated != 0) {
			syslog(LOG_ERR, "%s:%d %s holds no live flag, so rebuild db.", MOLB_SOURCE, __LINE__,
			       path);
			return kRebuild;
		}
	}
	/* the uid index goes with the name file and is not compared on its own */
	for (int f = 0; f < kDbUid; f++) {
		struct stat text;
		if (stat(kDbFiles[f].text, &text) != 0) {
			switch (errno) {
			case EACCES: MOLB_SET_ERROR(MOLB_ERR_PERMISSION); break;
			case ENOMEM: MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY); break;
			case ENOENT: MOLB_SET_ERROR(MOLB_ERR_NO_DEVICE); break;
			default: MOLB_SET_ERROR(MOLB_ERR_STAT); break;
			}
			return kFailed;
		}
		int32_t stale = ZEPABDbIsNeedToRebuild(Member(pDb, static_cast<DbFile>(f)), text.st_mtime);
		if (stale != 0) {
			if (stale < 0 && MOLBError != MOLB_ERR_NOT_FOUND)
				return kFailed;
			return kRebuild;
		}
	}
	return kFresh;
}

} // namespace

extern "C" int32_t ZEPAUserDBCheckAndRebuild(ZEPAUSERDB **ppDb)
{
	if (ppDb == NULL || *ppDb == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	switch (Judge(*ppDb)) {
	case kFresh:
		return 0;
	case kFailed:
		return -1;
	case kRebuild:
		if (ZEPAUserDBRebuild() != 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserDBRebuild failed, zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
		/* The new set is live already: a replaced file that takes no flag (it may be the
		 * damaged one) does not keep this process on the old set. */
		for (int f = 0; f < kDbFileCount; f++) {
			if (ZEPABDbDeprecatedSet(Member(*ppDb, static_cast<DbFile>(f)), 1) != 0)
				syslog(LOG_ERR, "%s:%d cannot mark %s%s replaced. zepaerr=0x%04X", MOLB_SOURCE,
				       __LINE__, kDbBase, kDbFiles[f].suffix, MOLBErrorGet());
		}
		break;
	default:
		break;
	}
	if (ZEPAUserDBOpenFile(ppDb, kDbBase) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAUserDBOpenFile() Error, MOLBError=(0x%04X)", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	return 1;
}

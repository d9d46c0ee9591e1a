/*
 * Decides whether the update package in gszPackageDir may be installed over the running system,
 * and prepares global flags for the later update steps. ErrUPDTIAnalyze_WholeSystem checks the
 * package VERSION file, then reads the model tag and version keys first of the installed system
 * and then of the package. It rejects the update, each time with its own exit code, on a read
 * failure, a zero major or build, a major below 2, a build that is not newer, or a differing model
 * tag. Otherwise it may store a default file system, sets flags by installed build, checks system
 * space and logs the version change.
 */
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <syslog.h>

#include "molb_conf.h"
#include "molb_file.h"
#include "updater.h"

namespace {

// Package model tags of the builds that kept their configuration on "/writeable".
constexpr const char *kEarlyLayoutTags[] = {
	"vondrel_ixp420_1hd",
	"kelvoran_ixp420_1hd",
	"kelvoran_powerpc_q7x_1hd",
	"vondrel_powerpc_1hd",
};

// Tags match without regard to case.
bool IsEarlyLayoutTag(const char *szTag)
{
	for (const char *szEarly : kEarlyLayoutTags) {
		if (strcasecmp(szTag, szEarly) == 0)
			return true;
	}
	return false;
}

// A result of zero or below from MOLBFileGetKeyValue counts as not read.
bool ReadKey(const char *szPath, const char *szKey, char *szBuf, int cbBuf)
{
	return MOLBFileGetKeyValue(szPath, szKey, szBuf, cbBuf, 0) > 0;
}

// The file system of the data volume, which builds of the early layout may not have
// stored; written under the lock of the settings file like every other key of it.
int EnsureDefaultFs()
{
	// The log lines carry the name of the calling step rather than this helper.
	static const char szFunc[] = "ErrUPDTIAnalyze_WholeSystem";
	char szFs[80] = "";
	// A value already present leaves the settings file unchanged.
	if (ReadKey(SZF_ZEPA_INFO, "defaultfs", szFs, sizeof szFs))
		return UPDT_EXIT_SUCCESS;
	syslog(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", UPDT_SOURCE, __LINE__, szFunc,
	       "defaultfs", SZF_ZEPA_INFO);
	// The fallbacks run in order: the default settings file, then "reiserfs".
	if (!ReadKey(SZF_ZEPA_INFO_DEFAULT, "defaultfs", szFs, sizeof szFs)) {
		syslog(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", UPDT_SOURCE, __LINE__, szFunc,
		       "defaultfs", SZF_ZEPA_INFO_DEFAULT);
		snprintf(szFs, sizeof szFs, "%s", "reiserfs");
	}
	if (ZEPAINFOSetKeyValue("defaultfs", szFs) < 0) {
		syslog(LOG_ERR, "%s:%d(%s): can not set [%s=%s] to %s", UPDT_SOURCE, __LINE__, szFunc,
		       "defaultfs", szFs, SZF_ZEPA_INFO);
		return UPDT_EXIT_DEFAULT_FS;
	}
	return UPDT_EXIT_SUCCESS;
}

// A key of a version file, the buffer it is read into and the failure to log.
struct VersionKey {
	const char *szKey;
	char *szBuf;
	// The size passed to the reader, taken from the buffer's own array.
	int cbBuf;
	const char *szFailure;
};

// Reads the keys in their order; the first that cannot be read is logged.
template <size_t N>
bool ReadVersionKeys(const char *szPath, const VersionKey (&keys)[N])
{
	// Reading stops at the first failing key, so later buffers keep whatever the caller put in
	// them.
	for (const VersionKey &k : keys) {
		if (!ReadKey(szPath, k.szKey, k.szBuf, k.cbBuf)) {
			syslog(LOG_ERR, "%s(%d): %s", "ErrUPDTIAnalyze_WholeSystem", __LINE__, k.szFailure);
			return false;
		}
	}
	return true;
}

bool HasDirectory(const char *szPath)
{
	// True only if the path exists and opens as a directory.
	DIR *dir = opendir(szPath);
	if (dir == nullptr)
		return false;
	closedir(dir);
	return true;
}

} // namespace

int ErrUPDTIAnalyze_WholeSystem(void)
{
	char szVersionFile[512];
	snprintf(szVersionFile, sizeof szVersionFile, "%s/%s", gszPackageDir, "VERSION");
	struct stat st;
	// The file must be regular, have the owner-read bit and be non-empty. Note that the mode bit
	// is checked, not actual access.
	if (stat(szVersionFile, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) ||
	    st.st_size < 1) {
		syslog(LOG_ERR, "%s(%d): the file [%s]", __func__, __LINE__, szVersionFile);
		return UPDT_EXIT_READ_PATCH_VERSION;
	}

	char szOrgCompany[33] = "";
	// 33 bytes hold up to 32 characters, matching the 32 compared with strncasecmp below.
	if (!ReadKey(SZF_ZEPA_INFO_DEFAULT, "unique", szOrgCompany, sizeof szOrgCompany))
		return UPDT_EXIT_READ_MODEL;
	char szOrgMajor[5] = "", szOrgMinor[5] = "", szOrgPhase[17] = "", szOrgBuild[9] = "";
	const VersionKey orgKeys[] = {
		{"majorversion", szOrgMajor, sizeof szOrgMajor, "fail to read major version"},
		{"minorversion", szOrgMinor, sizeof szOrgMinor, "fail to read minor version"},
		{"buildphase", szOrgPhase, sizeof szOrgPhase, "fail to read buildphase"},
		{"buildnumber", szOrgBuild, sizeof szOrgBuild, "fail to read buildnumber"},
	};
	if (!ReadVersionKeys(SZF_SYSTEM_VERSION, orgKeys))
		return UPDT_EXIT_READ_VERSION;
	// Text that does not start with a number parses as 0 and is rejected just below.
	int orgMajor = (int)strtol(szOrgMajor, nullptr, 10);
	int orgBuild = (int)strtol(szOrgBuild, nullptr, 10);
	if (orgMajor == 0 || orgBuild == 0) {
		syslog(LOG_ERR, "%s(%d): buildnumber or major version == 0", __func__, __LINE__);
		return UPDT_EXIT_READ_VERSION;
	}

	char szNewCompany[33] = "";
	if (!ReadKey(szVersionFile, "unique", szNewCompany, sizeof szNewCompany))
		return UPDT_EXIT_READ_PATCH_MODEL;
	char szNewMajor[5] = "", szNewMinor[5] = "", szNewPhase[17] = "", szNewBuild[9] = "";
	char szSize[128] = "";
	const VersionKey newKeys[] = {
		{"majorversion", szNewMajor, sizeof szNewMajor, "fail to read new major version"},
		{"minorversion", szNewMinor, sizeof szNewMinor, "fail to read new minor version"},
		{"buildphase", szNewPhase, sizeof szNewPhase, "fail to read new build phase"},
		{"buildnumber", szNewBuild, sizeof szNewBuild, "fail to read new build number"},
		{"extractsize", szSize, sizeof szSize, "fail to get patch size"},
	};
	if (!ReadVersionKeys(szVersionFile, newKeys))
		return UPDT_EXIT_READ_PATCH_VERSION;
	int newMajor = (int)strtol(szNewMajor, nullptr, 10);
	int newBuild = (int)strtol(szNewBuild, nullptr, 10);
	// A size past the range is at least that big, whichever way it went past.
	errno = 0;
	// A non-numeric extractsize parses as 0 KB. A value such as "99999999999999999999" sets ERANGE
	// and becomes LLONG_MAX.
	long long kbNeeded = strtoll(szSize, nullptr, 10);
	if (errno == ERANGE)
		kbNeeded = LLONG_MAX;
	if (newBuild == 0 || newMajor == 0) {
		syslog(LOG_ERR, "%s(%d): buildnumber or major version == 0", __func__, __LINE__);
		return UPDT_EXIT_READ_PATCH_VERSION;
	}
	// Both majors must be at least 2, although only the installed one is logged.
	if (newMajor < 2 || orgMajor < 2) {
		syslog(LOG_ERR, "%s:%d orgMajorVersion=%d", UPDT_SOURCE, __LINE__, orgMajor);
		return UPDT_EXIT_PATCH;
	}
	// Only build numbers decide the order. For example, installed 300 with package 300 returns
	// UPDT_EXIT_VERSION.
	if (newBuild <= orgBuild) {
		syslog(LOG_ERR, "%s(%d): orgBuildNumber = %d, newBuildNumber=%d", __func__, __LINE__,
		       orgBuild, newBuild);
		return UPDT_EXIT_VERSION;
	}
	// An empty tag on either side is rejected. Tags compare without case over at most 32
	// characters.
	if (szOrgCompany[0] == '\0' || szNewCompany[0] == '\0' ||
	    strncasecmp(szOrgCompany, szNewCompany, 32) != 0) {
		syslog(LOG_ERR, "%s(%d): szOrgCompany = [%s], szNewCompany=[%s]", __func__, __LINE__,
		       szOrgCompany, szNewCompany);
		return UPDT_EXIT_COMPANY;
	}

	// The flag is set before EnsureDefaultFs, so it stays set even when that fails. If statfs
	// fails, the free-space check is skipped. For example, f_bavail 400 at f_bsize 4096 is 1638400
	// bytes, 1 MiB after integer division, below 2, so the update stops.
	if (orgBuild <= 261 && IsEarlyLayoutTag(szNewCompany) && HasDirectory("/writeable")) {
		gUpdateFlags.gOldStorageLayout = 1;
		if (int code = EnsureDefaultFs(); code != UPDT_EXIT_SUCCESS)
			return code;
		struct statfs sfs;
		if (statfs("/writeable", &sfs) == 0 &&
		    (unsigned long long)sfs.f_bavail * sfs.f_bsize / (1024 * 1024) < 2)
			return UPDT_EXIT_NO_SPACE;
	}
	// Applies to a single installed build, and only on Tovlin hardware with this model tag.
	if (orgBuild == 284 && gIsTovlin &&
	    strncasecmp(szOrgCompany, "kelvoran_powerpc_q7x_1hd", 32) == 0)
		gUpdateFlags.gRecoverFISDirTable = 1;
	if (orgBuild <= 350)
		gMtdBufferSupported = 0;
	// kbNeeded is the package's extractsize in KB. On failure, the text for the user is stored in
	// the update message file with the given key format.
	if (!UPDTCheckSystemSpace(kbNeeded)) {
		MOLBFileSetKeyValue(SZF_UPDT_MESSAGE, SZK_EXTRA_MSG,
		                    "System volume is insufficient to extract upgrade patch, please "
		                    "backup all files and restore to factory default.",
		                    "%s=\"%s\"\n");
		return UPDT_EXIT_NO_SPACE;
	}
	// UPDTSetUpdateFlags is skipped entirely when gNoInitrd is set.
	if (!gNoInitrd)
		UPDTSetUpdateFlags(orgBuild);

	char szLine[256];
	// The strings go in as read, so a phase such as "rc" appears as written.
	snprintf(szLine, sizeof szLine, "Upgrade from version %s.%s.%s.%s to version %s.%s.%s.%s",
	         szOrgMajor, szOrgMinor, szOrgPhase, szOrgBuild, szNewMajor, szNewMinor,
	         szNewPhase, szNewBuild);
	UPDTWriteLog(szLine);
	return UPDT_EXIT_SUCCESS;
}

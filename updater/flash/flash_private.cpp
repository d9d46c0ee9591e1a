#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "patch.h"
#include "patch_private.h"
#include "updater.h"

bool UPDTReplaceFile(const char *func, const std::string &path, const std::string &text)
{
	std::string temp = path + ".tmp";
	molb::FileRewrite file(path.c_str(), temp.c_str());
	// The mode the create always gave it.
	mode_t mask = umask(0);
	umask(mask);
	molb::OwnerMode om;
	om.keepOld = false;
	om.mode = 0644 & ~mask;
	// Once renamed the record must survive a power cut, or the next run misreads the flash.
	bool ok = file.Create(om, true, false) == 0 &&
	          write(file.Fd(), text.data(), text.size()) == (ssize_t)text.size() &&
	          file.Finish() == 0 && file.Rename() == 0;
	if (!ok) {
		syslog(LOG_ERR, "%s(%d): cannot write [%s], errno = %d", func, __LINE__, path.c_str(), errno);
		file.Discard();
	}
	return ok;
}

bool UPDTRemoveFile(const char *func, const std::string &path)
{
	if ((unlink(path.c_str()) != 0 && errno != ENOENT) || molb::SyncParentDir(path.c_str()) != 0) {
		syslog(LOG_ERR, "%s(%d): cannot remove [%s], errno = %d", func, __LINE__, path.c_str(), errno);
		return false;
	}
	return true;
}

const char *SzUPDTGetDeviceByName(const char *name)
{
	if (!name) {
		syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
		return nullptr;
	}
	for (int i = 0; gMtdDevTable[i].szPart; i++) {
		if (strcasecmp(gMtdDevTable[i].szPart, name) == 0)
			return gMtdDevTable[i].szDevice;
	}
	syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
	return nullptr;
}

int gPublishedPatchProgress = -1;

void UPDTPublishPatchProgress()
{
	// Nothing to write has no share to show: the start of the write phase stands.
	uint64_t share = gTotalPatchBytes ? 40 * gDonePatchBytes / gTotalPatchBytes : 0;
	int percent = 60 + (int)share;
	// Every chunk moves the count, but the file changes only with the figure.
	if (percent == gPublishedPatchProgress)
		return;
	gPublishedPatchProgress = percent;
	UPDTSetProgress('P', percent);
}

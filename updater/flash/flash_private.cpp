// The flash engine's helpers that several of its operations share, the record of the
// backup beside the backup folder, and the engine's state for one run.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_rewrite.h"
#include "holders.h"
#include "patch.h"
#include "patch_private.h"
#include "updater.h"

// State of the flash patch engine, shared by its operations for one run.
uint32_t gEraseBlockSize;
uint64_t gTotalPatchBytes;
uint64_t gDonePatchBytes;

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

bool UPDTFormatCommand(char *buf, size_t size, const char *func, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int len = vsnprintf(buf, size, format, ap);
	va_end(ap);
	if (len < 0 || (size_t)len >= size) {
		// A cut command could name another path than the one meant.
		syslog(LOG_ERR, "%s(%d): command longer than %zu bytes, not run", func, __LINE__, size - 1);
		if (size)
			buf[0] = '\0';
		return false;
	}
	return true;
}

uint64_t UPDTFillPatchRecord(PATCHINFO *record, const FISENTRY &entry, const char *func, const char *label)
{
	struct stat st;
	uint64_t nblock;
	if (stat(record->file, &st) == 0) {
		record->datalen = (uint32_t)st.st_size;
		nblock = UPDTBlocksFor((uint64_t)st.st_size);
		record->fneedupdate = 1;
	} else {
		syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", func, __LINE__,
		       record->file);
		record->datalen = entry.data_length;
		nblock = UPDTBlocksFor(entry.data_length);
		record->fneedupdate = 0;
	}
	record->start = entry.flash_base;
	record->size = entry.size;
	record->balance = (int32_t)(UPDTBlocksIn(entry.size) - nblock);
	record->adjust = 0;
	syslog(LOG_ERR,
	       "PATCHINFO: %s[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
	       "balance[%d] fneedupdate[%d]",
	       label, record->part, record->file, record->start, (int)record->size,
	       record->datalen, (int)nblock, (int)record->balance, (int)record->fneedupdate);
	return nblock;
}

bool UPDTEntriesAreSound(const char *func, const FISENTRY *entries, int n, uint64_t flashEnd)
{
	std::vector<const FISENTRY *> order;
	for (int i = 0; i < n; i++) {
		const FISENTRY &e = entries[i];
		if ((uint64_t)e.flash_base + e.size > flashEnd) {
			syslog(LOG_ERR, "%s(%d): partition [%s] 0x%08X+0x%08X lies outside the flash", func,
			       __LINE__, UPDTEntryName(e).c_str(), e.flash_base, e.size);
			return false;
		}
		if (e.size)
			order.push_back(&e);
	}
	std::sort(order.begin(), order.end(),
	          [](auto a, auto b) { return a->flash_base < b->flash_base; });
	for (size_t i = 1; i < order.size(); i++) {
		if ((uint64_t)order[i - 1]->flash_base + order[i - 1]->size > order[i]->flash_base) {
			syslog(LOG_ERR, "%s(%d): partition [%s] overlaps [%s]", func, __LINE__,
			       UPDTEntryName(*order[i]).c_str(), UPDTEntryName(*order[i - 1]).c_str());
			return false;
		}
	}
	return true;
}

bool UPDTImageIsReady(const char *func, const PATCHINFO &record)
{
	std::string path = std::string(gszPackageDir) + "/" + record.file;
	// Never waits: a FIFO put in the image's place is refused, not read.
	molb::Fd image(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	struct stat st;
	if (image.get() < 0 || fstat(image.get(), &st) < 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
	    (uint64_t)st.st_size != record.datalen) {
		syslog(LOG_ERR, "%s(%d): image [%s] of [%s] is missing, unreadable or changed", func,
		       __LINE__, path.c_str(), record.part);
		return false;
	}
	return true;
}

bool UPDTBackupIsWhole(const char *func, const FISENTRY &old)
{
	std::string copy = UPDTBackupCopy(UPDTEntryName(old));
	struct stat st;
	if (stat(copy.c_str(), &st) < 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != old.size) {
		syslog(LOG_ERR, "%s(%d): no whole backup [%s], partition left as it is", func, __LINE__,
		       copy.c_str());
		return false;
	}
	return true;
}

namespace {

// A device may hand back less than asked at once; only its end or an error stops this.
ssize_t ReadFull(int fd, char *buf, size_t len)
{
	size_t done = 0;
	while (done < len) {
		ssize_t got = read(fd, buf + done, len - done);
		if (got < 0)
			return -1;
		if (got == 0)
			break;
		done += got;
	}
	return (ssize_t)done;
}

} // namespace

int UPDTTransferFile(const char *func, const char *source, const char *device, uint64_t needed,
                     uint32_t chunk, bool verify, bool publish)
{
	if (!source || !device || needed == 0 || chunk == 0)
		return -1;
	// The source is an image or a backup copy: a plain file, opened without waiting.
	molb::Fd in(open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	if (in.get() < 0)
		return UPDTFail("%s:%d(%s) open [%s] error: (%d) %s.", "updater", __LINE__, func, source,
		                errno, strerror(errno));
	struct stat st;
	if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
		return UPDTFail("%s:%d(%s) [%s] is no plain file.", "updater", __LINE__, func, source);
	molb::Fd dev(open(device, verify ? O_RDONLY : O_WRONLY));
	if (dev.get() < 0)
		return UPDTFail("%s:%d(%s) open [%s] error: (%d) %s.", "updater", __LINE__, func, device,
		                errno, strerror(errno));
	molb::MallocPtr<char> data((char *)malloc(chunk));
	molb::MallocPtr<char> flash(verify ? (char *)malloc(chunk) : nullptr);
	if (!data || (verify && !flash))
		return UPDTFail("%s:%d(%s) malloc [%d] fail: (%d) %s.", "updater", __LINE__, func,
		                (int)chunk, errno, strerror(errno));
	uint64_t done = 0;
	for (;;) {
		errno = 0;
		ssize_t got = read(in.get(), data.get(), chunk);
		if (got < 0)
			return UPDTFail("%s:%d(%s) read file [%s] error: (%d) %s.", "updater", __LINE__,
			                func, source, errno, strerror(errno));
		if (got == 0)
			break;
		// Bytes beyond those the records planned would not fit the partition's range.
		if (done + (uint64_t)got > needed)
			return UPDTFail("%s:%d(%s) read file [%s] more than %llu bytes needed.", "updater",
			                __LINE__, func, source, (unsigned long long)needed);
		if (!verify) {
			if (write(dev.get(), data.get(), got) != got)
				return UPDTFail("%s:%d(%s) write file [%s] error: (%d) %s.", "updater", __LINE__,
				                func, device, errno, strerror(errno));
		} else {
			errno = 0;
			if (ReadFull(dev.get(), flash.get(), got) != got)
				return UPDTFail("%s:%d(%s) read file [%s] error: (%d) %s.", "updater", __LINE__,
				                func, device, errno, strerror(errno));
			if (memcmp(data.get(), flash.get(), got) != 0)
				return UPDTFail("%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX",
				                "updater", __LINE__, func, source, device, (unsigned long long)done);
		}
		done += got;
		if (publish) {
			gDonePatchBytes += got;
			UPDTPublishPatchProgress();
		}
	}
	if (done != needed)
		return UPDTFail("%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.",
		                "updater", __LINE__, func, source, (unsigned long long)done,
		                (unsigned long long)needed, errno, strerror(errno));
	return 0;
}

// The record beside the backup folder: "backup complete TIME", one line
// "entry BASE SIZE LENGTH NAME" per partition the folder holds, once the new images are
// written "flash written TIME" with a line "flags N N ..." (the migrations the
// configuration phase owes), and, once the flash is whole again, "update completed TIME"
// or "flash restored TIME" (rolled back).
namespace {

std::string Now()
{
	char when[64] = "";
	time_t now = time(nullptr);
	struct tm tm;
	if (localtime_r(&now, &tm))
		strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
	return when;
}

} // namespace

std::string UPDTBackupRecordPath()
{
	return UPDTBackupDir() + ".state";
}

namespace {

// Whether the record beside the backup is the one this run wrote: only that one learns
// what this run wrote to the flash.
bool gRecordIsOwn = false;

} // namespace

bool UPDTRecordBackupComplete(const char *func, const FISENTRY *entries, int n)
{
	std::string text = "backup complete " + Now() + "\n";
	for (int i = 0; i < n; i++) {
		char line[96];
		snprintf(line, sizeof line, "entry 0x%08X 0x%08X 0x%08X %s\n", entries[i].flash_base,
		         entries[i].size, entries[i].data_length, UPDTEntryName(entries[i]).c_str());
		text += line;
	}
	gRecordIsOwn = UPDTReplaceFile(func, UPDTBackupRecordPath(), text);
	return gRecordIsOwn;
}

namespace {

bool AddToRecord(const char *func, const std::string &lines)
{
	if (access(UPDTBackupRecordPath().c_str(), F_OK) == 0 &&
	    UPDTIsPlainFile(UPDTBackupRecordPath().c_str()) != 1)
		return false; // never opened: a FIFO keeps its reader waiting
	std::ifstream in(UPDTBackupRecordPath());
	if (!in)
		return true; // no backup of this run to speak for
	std::ostringstream text;
	text << in.rdbuf() << lines;
	return UPDTReplaceFile(func, UPDTBackupRecordPath(), text.str());
}

constexpr int kFlagCount = sizeof(UPDATEFLAGS) / sizeof(int);

} // namespace

bool UPDTRecordFlashWhole(const char *func, const char *outcome)
{
	return AddToRecord(func, std::string(outcome) + " " + Now() + "\n");
}

bool UPDTRecordFlashWritten(const char *func)
{
	// A run without a backup of its own (a group update) has no record to add to: one
	// left by another run speaks for that run's flash, and a second "flash written" would
	// make it unreadable.
	if (!gRecordIsOwn)
		return true;
	int flags[kFlagCount];
	memcpy(flags, &gUpdateFlags, sizeof flags);
	std::string text = "flash written " + Now() + "\nflags";
	for (int flag : flags)
		text += " " + std::to_string(flag);
	return AddToRecord(func, text + "\n");
}

int UPDTReadBackupRecord(std::vector<FISENTRY> *entries, UPDATEFLAGS *flags)
{
	entries->clear();
	bool flagsRead = false;
	// One that is there but no plain file is never opened: a FIFO keeps its reader waiting.
	if (access(UPDTBackupRecordPath().c_str(), F_OK) == 0 &&
	    UPDTIsPlainFile(UPDTBackupRecordPath().c_str()) != 1)
		return -1;
	std::ifstream in(UPDTBackupRecordPath());
	if (!in)
		return UPDT_BACKUP_NONE;
	int state = -1;
	for (std::string line; std::getline(in, line);) {
		unsigned base, size, length;
		int at = 0;
		if (line.rfind("backup complete ", 0) == 0 && state == -1) {
			state = UPDT_BACKUP_COMPLETE;
		} else if ((line.rfind("update completed ", 0) == 0 || line.rfind("flash restored ", 0) == 0) &&
		           (state == UPDT_BACKUP_COMPLETE || (state == UPDT_BACKUP_WRITTEN && flagsRead))) {
			state = UPDT_BACKUP_SUPERSEDED;
		} else if (line.rfind("flash written ", 0) == 0 && state == UPDT_BACKUP_COMPLETE &&
		           !entries->empty()) {
			state = UPDT_BACKUP_WRITTEN;
		} else if (line.rfind("flags", 0) == 0 && state == UPDT_BACKUP_WRITTEN && !flagsRead) {
			int values[kFlagCount];
			std::istringstream words(line.substr(5));
			for (int &v : values) {
				if (!(words >> v))
					return -1;
			}
			std::string rest;
			if (words >> rest)
				return -1;
			if (flags)
				memcpy(flags, values, sizeof values);
			flagsRead = true;
		} else if (state == UPDT_BACKUP_COMPLETE &&
		           sscanf(line.c_str(), "entry %x %x %x %n", &base, &size, &length, &at) == 3 &&
		           at > 0 && line.size() - at > 0 && line.size() - at <= sizeof(FISENTRY::name)) {
			FISENTRY e{};
			memcpy(e.name, line.c_str() + at, line.size() - at);
			e.flash_base = base;
			e.size = size;
			e.data_length = length;
			entries->push_back(e);
		} else {
			return -1;
		}
	}
	if (state == UPDT_BACKUP_WRITTEN && !flagsRead)
		return -1;
	return state == -1 || entries->empty() ? -1 : state;
}

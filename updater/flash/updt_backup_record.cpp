#include <stdio.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "patch_private.h"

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

bool UPDTRecordBackupComplete(const char *func, const FISENTRY *entries, int n)
{
	std::string text = "backup complete " + Now() + "\n";
	for (int i = 0; i < n; i++) {
		char line[96];
		snprintf(line, sizeof line, "entry 0x%08X 0x%08X 0x%08X %s\n", entries[i].flash_base,
		         entries[i].size, entries[i].data_length, UPDTEntryName(entries[i]).c_str());
		text += line;
	}
	return UPDTReplaceFile(func, UPDTBackupRecordPath(), text);
}

namespace {

bool AddToRecord(const char *func, const std::string &lines)
{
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

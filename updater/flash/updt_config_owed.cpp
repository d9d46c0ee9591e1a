#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "molb_file.h"
#include "patch_private.h"

// The record: "owed TO from FROM", "flags N N ...", then "mtu VALUE" and "folder PATH"
// when there are. It is replaced whole through a synced rename, so a line that is not
// one of these is damage, never a record cut short.
namespace {

constexpr int kFlagCount = sizeof(UPDATEFLAGS) / sizeof(int);

int BuildOf(const std::string &versionFile)
{
	char szBuild[16] = "";
	// A package's file may be anything: one that is no plain file gives no build.
	if (UPDTIsPlainFile(versionFile.c_str()) != 1 ||
	    MOLBFileGetKeyValue(versionFile.c_str(), "buildnumber", szBuild, sizeof szBuild, 0) <= 0)
		return 0;
	return (int)strtol(szBuild, nullptr, 10);
}

bool Parse(std::ifstream &in, UPDTOWEDCONFIG *owed)
{
	std::string line;
	int to = 0, from = 0, at = 0;
	if (!std::getline(in, line) ||
	    sscanf(line.c_str(), "owed %d from %d%n", &to, &from, &at) != 2 ||
	    (size_t)at != line.size() || to <= 0 || from <= 0)
		return false;
	owed->toBuild = to;
	owed->fromBuild = from;
	if (!std::getline(in, line) || line.rfind("flags ", 0) != 0)
		return false;
	int values[kFlagCount];
	std::istringstream words(line.substr(6));
	for (int &v : values) {
		if (!(words >> v))
			return false;
	}
	std::string rest;
	if (words >> rest)
		return false;
	memcpy(&owed->flags, values, sizeof values);
	while (std::getline(in, line)) {
		if (in.eof())
			return false; // every line ends with its newline
		if (line.rfind("mtu ", 0) == 0 && line.size() - 4 < sizeof owed->szEth0Mtu &&
		    line.size() > 4 && line.find_first_not_of("0123456789", 4) == std::string::npos)
			snprintf(owed->szEth0Mtu, sizeof owed->szEth0Mtu, "%s", line.c_str() + 4);
		else if (line.rfind("folder /", 0) == 0 && line.size() - 7 < sizeof owed->szPackageDir)
			snprintf(owed->szPackageDir, sizeof owed->szPackageDir, "%s", line.c_str() + 7);
		else
			return false;
	}
	return true;
}

} // namespace

int UPDTOweConfig(const char *func)
{
	const int from = BuildOf(SZF_SYSTEM_VERSION);
	const int to = BuildOf(std::string(gszPackageDir) + "/VERSION");
	if (from <= 0 || to <= 0)
		return UPDTFail("%s(%d): the builds of [%s] cannot be read", func, __LINE__,
		                SZF_UPDT_CONFIG_OWED);
	int flags[kFlagCount];
	memcpy(flags, &gUpdateFlags, sizeof flags);
	std::string text = "owed " + std::to_string(to) + " from " + std::to_string(from) + "\nflags";
	for (int flag : flags)
		text += " " + std::to_string(flag);
	text += "\n";
	if (gszSavedEth0Mtu[0] != '\0')
		text += "mtu " + std::string(gszSavedEth0Mtu) + "\n";
	// A folder whose name holds a line end cannot be named here: its leftovers stay.
	if (gszPackageDir[0] == '/' && strchr(gszPackageDir, '\n') == nullptr)
		text += "folder " + std::string(gszPackageDir) + "\n";
	return UPDTReplaceFile(func, SZF_UPDT_CONFIG_OWED, text) ? 0 : -1;
}

int UPDTOwedConfig(UPDTOWEDCONFIG *owed)
{
	*owed = UPDTOWEDCONFIG{};
	// One that is there but no plain file is never opened: a FIFO keeps its reader waiting.
	struct stat st;
	if (lstat(SZF_UPDT_CONFIG_OWED, &st) == 0 && UPDTIsPlainFile(SZF_UPDT_CONFIG_OWED) != 1)
		return -1;
	std::ifstream in(SZF_UPDT_CONFIG_OWED);
	if (!in)
		return 0;
	if (!Parse(in, owed))
		return -1;
	// Until the new flash runs, its configuration phase is not due: a run of the same
	// package puts the old flash back first and writes its own record.
	if (BuildOf(SZF_SYSTEM_VERSION) != owed->toBuild)
		return 2;
	if (owed->szPackageDir[0] != '\0') {
		UPDTPackageDirAs folder(owed->szPackageDir);
		std::vector<FISENTRY> entries;
		int state = UPDTReadBackupRecord(&entries);
		// That update ended (completed, or the old flash came back) after its last word here.
		if (state == UPDT_BACKUP_SUPERSEDED) {
			UPDTForgetOwedConfig("UPDTOwedConfig");
			return 0;
		}
		owed->oldFlashKept = state == UPDT_BACKUP_COMPLETE || state == UPDT_BACKUP_WRITTEN;
	}
	return 1;
}

void UPDTForgetOwedConfig(const char *func)
{
	UPDTRemoveFile(func, SZF_UPDT_CONFIG_OWED);
}

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <fstream>
#include <iterator>
#include <string>

#include "patch_private.h"

// The record: "records from BUILD" and "folder PATH", replaced whole through a synced
// rename, so a line that is not one of these is damage, never a record cut short.
int UPDTRecordsFolder(char *szDir, size_t cbDir, int *pFromBuild)
{
	// One that is there but no plain file is never opened: a FIFO keeps its reader waiting.
	struct stat st;
	if (lstat(SZF_UPDT_RECORDS, &st) != 0)
		return 0;
	if (UPDTIsPlainFile(SZF_UPDT_RECORDS) != 1)
		return -1;
	std::ifstream in(SZF_UPDT_RECORDS);
	if (!in)
		return 0;
	std::string head, folder, rest;
	int from = 0, at = 0;
	if (!std::getline(in, head) || in.eof() ||
	    sscanf(head.c_str(), "records from %d%n", &from, &at) != 1 || (size_t)at != head.size() ||
	    from <= 0 || !std::getline(in, folder) || in.eof() || folder.rfind("folder /", 0) != 0 ||
	    folder.size() - 7 >= cbDir || std::getline(in, rest))
		return -1;
	snprintf(szDir, cbDir, "%s", folder.c_str() + 7);
	*pFromBuild = from;
	return 1;
}

int UPDTClaimRecords(const char *func, int fromBuild)
{
	if (gszPackageDir[0] != '/' || strchr(gszPackageDir, '\n') != nullptr || fromBuild <= 0) {
		syslog(LOG_ERR, "%s(%d): [%s] cannot name this folder: its records are not named",
		       func, __LINE__, SZF_UPDT_RECORDS);
		UPDTForgetRecordsFolder(func);
		return 0;
	}
	std::string text = "records from " + std::to_string(fromBuild) + "\nfolder " +
	                   std::string(gszPackageDir) + "\n";
	if (UPDTIsPlainFile(SZF_UPDT_RECORDS) == 1) {
		std::ifstream in(SZF_UPDT_RECORDS);
		std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		if (in && now == text)
			return 0;
	}
	return UPDTReplaceFile(func, SZF_UPDT_RECORDS, text) ? 0 : -1;
}

void UPDTForgetRecordsFolder(const char *func)
{
	UPDTRemoveFile(func, SZF_UPDT_RECORDS);
}

bool UPDTHoldsBackupRecords(bool withMtu)
{
	struct stat st;
	return lstat(UPDTBackupRecordPath().c_str(), &st) == 0 ||
	       (withMtu && lstat((UPDTBackupDir() + ".mtu").c_str(), &st) == 0);
}

void UPDTDropBackupRecords(const char *func, bool withMtu)
{
	// The record first: without it the folder is never taken for a backup again.
	if (!UPDTRemoveFile(func, UPDTBackupRecordPath()))
		return;
	if (withMtu)
		UPDTForgetEth0Mtu(func);
	char cmd[256];
	if (UPDTFormatCommand(cmd, sizeof cmd, func, "/bin/rm -rf %s",
	                      UPDTShellQuote(UPDTBackupDir()).c_str()))
		UPDTExecute(cmd);
}

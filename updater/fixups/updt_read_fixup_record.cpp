/*
 * Parses the fix-up record into file, none and set entries, replacing what entries held: 0 if it
 * cannot be opened, -1 for a bad first line or entry, else 1.
 */
#include <stdio.h>

#include <fstream>

#include "fixup_files_private.h"

int UPDTReadFixupRecord(std::vector<UPDTFixupEntry> &entries)
{
	entries.clear();
	std::ifstream in(UPDTFixupRecord());
	if (!in)
		return 0;
	std::string line;
	if (!std::getline(in, line) || line.rfind("fixup files ", 0) != 0)
		return -1;
	while (std::getline(in, line)) {
		UPDTFixupEntry e{};
		char path[8192] = "", copy[16] = "";
		unsigned app = 0, appMode = 0;
		if (sscanf(line.c_str(), "file %d %o %u %u %8191s", &e.copy, &e.mode, &e.uid, &e.gid,
		           path) == 5 && e.copy >= 0) {
			e.kind = UPDTFixupEntry::kFile;
		} else if (sscanf(line.c_str(), "none %8191s", path) == 1) {
			e.kind = UPDTFixupEntry::kNone;
		} else if (int got = sscanf(line.c_str(), "set %8191s %u %15s %o %o", path, &app, copy,
		                            &e.mode, &appMode);
		           got == 4 || got == 5) {
			e.kind = UPDTFixupEntry::kSet;
			if (got == 5)
				e.appMode = (int)(appMode & 07777);
			e.appExisted = app != 0;
			// A copy field of "-" means no copy was kept, and gives -1.
			if (sscanf(copy, "%d", &e.copy) != 1)
				e.copy = -1;
		} else {
			return -1;
		}
		// A path that UPDTFixupUnhex rejects makes the whole record unreadable.
		if (!UPDTFixupUnhex(path, e.path))
			return -1;
		entries.push_back(e);
	}
	return 1;
}

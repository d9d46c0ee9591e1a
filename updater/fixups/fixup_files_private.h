// The files the pre-flash fix-ups change, kept beside the flash backup before the first
// fix-up so that the roll-back of a failed flash write puts them back.
#ifndef ZEPA_UPDATER_FIXUP_FILES_PRIVATE_H
#define ZEPA_UPDATER_FIXUP_FILES_PRIVATE_H

#include <string>
#include <vector>

#include "updater.h"
#include "zepa_backup.h"
#include "zepa_group_db.h"
#include "zepa_netbkp.h"
#include "zepa_schedule.h"
#include "zepa_user_db.h"

// Every file a fix-up may write, create or remove.
inline constexpr const char *kFixupFiles[] = {
	SZF_ZEPA_INFO,           ZEPA_RSYNCD_CONF_FILE, ZEPA_RSYNCD_SECRETS_FILE,
	ZEPA_RSYNCD_SECRETS_FILE ".tmp",                ZEPA_GROUP_FILE,
	ZEPA_USER_CONF_FILE,     ZEPA_LOCALBKP_CONF_FILE, ZEPA_NETBKP_CONF_FILE,
	ZEPA_CRONTAB_FILE};
// The files one fix-up step changes together. When one of them changed after a killed run,
// the others stay as that run left them too: the step's rerun builds on what it finds, and a
// mix (the user's device settings beside a USB set file taken back) would remake the set
// without the keys the killed run moved out of them. The other steps change one file each
// and are idempotent on their own output; the net backup's set folders always go back, and
// its rerun moves their backups again. The empty user file the USB step makes when it is
// missing holds nothing the move needs.
inline constexpr const char *kFixupSteps[][3] = {
	{SZF_ZEPA_INFO, ZEPA_LOCALBKP_CONF_FILE, ZEPA_CRONTAB_FILE},    // the USB backup
	{ZEPA_RSYNCD_CONF_FILE, ZEPA_RSYNCD_SECRETS_FILE, nullptr},    // its line, the secrets' mode
};
// The folder whose sets' configuration backups the net backup fix-up moves into "@app".
inline constexpr char kFixupNetBackup[] = "/var/services/NetBackup";
inline constexpr char kFixupConfigBackup[] = "configbackup.cfz";
inline constexpr char kFixupApp[] = "@app";

// The copies, one file per kept file named by its number, and their record beside the
// flash backup's: written last, so that a record names only whole copies.
inline std::string UPDTFixupDir()
{
	return std::string(gszPackageDir) + "/b@ckup.conf";
}
inline std::string UPDTFixupRecord()
{
	return UPDTFixupDir() + ".state";
}

// One line of the record: "file N MODE UID GID PATH" (kept as copy N), "none PATH" (it
// did not exist), or "set NAME APP N MODE [APPMODE]" (a set folder whose configuration
// backup may move: APP 1 when its "@app" existed, N and MODE the copy of the one "@app"
// held, or "- 0", APPMODE the mode of that "@app", which the move sets). Paths and names
// are hex, so that no name breaks a line.
struct UPDTFixupEntry {
	enum Kind { kFile, kNone, kSet } kind;
	std::string path; // the set's name for kSet
	int copy = -1;
	unsigned mode = 0, uid = 0, gid = 0;
	bool appExisted = false;
	int appMode = -1; // none kept
};
inline std::string UPDTFixupHex(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}
inline bool UPDTFixupUnhex(const std::string &hex, std::string &out)
{
	auto value = [](char c) {
		return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
	};
	out.clear();
	if (hex.empty() || hex.size() % 2)
		return false;
	for (size_t i = 0; i < hex.size(); i += 2) {
		int hi = value(hex[i]), lo = value(hex[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		out += static_cast<char>(hi << 4 | lo);
	}
	return out.find('\0') == std::string::npos;
}

// What a file is now: its bytes' digest with its mode and owner, read without following
// a link. present false when there is none; ok false when it cannot be read.
struct UPDTFixupState {
	bool ok = false, present = false;
	unsigned mode = 0, uid = 0, gid = 0;
	std::string digest; // SHA-256, hex
};
UPDTFixupState UPDTFixupStateOf(const char *szPath);
UPDTFixupState UPDTFixupStateOfFd(int fd);
// Copy n of the folder for reading, or -1: what stands there must be a plain file, and
// opening it never waits (a FIFO) nor follows a link.
int UPDTFixupOpenCopy(int n);

// Appends one whole line to the record and makes it durable before the change it speaks
// for is made: 0, or -1 with errno. A line cut by a kill has no line end, and the reader
// takes it for a change that was never made.
int UPDTFixupRecordAppend(const std::string &line);

// The record's lines for what the fix-ups left: "left PATH MODE UID GID DIGEST" (the
// file as a rename is about to leave it) and "mode PATH MODE UID GID" (a mode and owner
// that a step sets on the bytes it finds).
struct UPDTFixupLeft {
	std::string path, digest; // digest empty for a "mode" line
	unsigned mode = 0, uid = 0, gid = 0;
};

// Removes the folder of the copies and all it holds, in this process: a command started
// for it would go on after a kill of the run and could remove the copies the next run
// keeps. 0, or -1 with errno.
int UPDTFixupRemoveDir();

// The files whose own edits a put back can take out of a later change of them (the device
// settings, the crontab, the backup sets): what each rename of a fix-up left is kept as a
// copy named by its digest, "l" and the digest, beside the other copies.
inline constexpr const char *kFixupMergeable[] = {SZF_ZEPA_INFO, ZEPA_CRONTAB_FILE,
                                                  ZEPA_LOCALBKP_CONF_FILE, ZEPA_NETBKP_CONF_FILE};
inline bool UPDTFixupIsMergeable(const std::string &path)
{
	for (const char *szFile : kFixupMergeable)
		if (path == szFile)
			return true;
	return false;
}
inline std::string UPDTFixupLeftCopy(const std::string &digest)
{
	return UPDTFixupDir() + "/l" + digest;
}

// A file the fix-ups changed and that changed again after them, as it would be had only
// that later change been made on what the fix-ups found: kept is what they found (none when
// the file did not exist), lefts what their renames left in turn, now what is there. A
// line of the crontab counts by its command, one of the other files by its section and
// key; what now holds that the file did not hold where the later change was made (after
// the last rename, or the one before it when a kill came between that rename's record
// and the rename; or when it was kept, once every line the fix-ups changed reads as it
// was kept, which is what a put back cut off after it wrote the file leaves) is the later
// change, which stays; every other line is as it was kept.
// False when the later change touched a line a fix-up changed too (a header removed takes
// its whole section, which is no such touch): the two cannot be told apart then. out empty
// for a file that was not kept and keeps no line.
bool UPDTFixupMerge(const std::string &path, const std::string *kept,
                    const std::vector<std::string> &lefts, const std::string &now,
                    std::string &out);

#endif

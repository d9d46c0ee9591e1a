#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>

#include "file_lock_held.h"
#include "file_rewrite.h"
#include "fixup_files_private.h"
#include "fixup_rsync_files.h"
#include "fixups.h"
#include "holders.h"
#include "molb_file.h"
#include "updt_fail.h"
#include "zepa_group_db.h"
#include "zepa_schedule.h"
#include "zepa_user_db.h"

// -1 unreadable, 0 none, 1 read.
static int UPDTReadFixupRecord(std::vector<UPDTFixupEntry> &entries)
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
			if (sscanf(copy, "%d", &e.copy) != 1)
				e.copy = -1;
		} else {
			return -1;
		}
		if (!UPDTFixupUnhex(path, e.path))
			return -1;
		entries.push_back(e);
	}
	return 1;
}

namespace {

constexpr const char *kFunc = "UPDTRestoreFixupFiles";

// Writes copy n over the file through a synced temporary beside it, with the owner and
// mode the file had; fd of the folder when the file lies in one opened without links.
bool PutBack(int n, const std::string &path, unsigned mode, unsigned uid, unsigned gid)
{
	std::string copy = UPDTFixupDir() + "/" + std::to_string(n);
	molb::Fd from(open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
	if (from.get() < 0)
		return false;
	molb::FileRewrite to(path.c_str());
	molb::OwnerMode om;
	om.keepOld = false;
	om.uid = uid;
	om.gid = gid;
	om.mode = mode;
	if (to.Create(om, false, false) != 0)
		return false;
	char buf[16384];
	ssize_t got;
	bool ok = true;
	while (ok && (got = read(from.get(), buf, sizeof buf)) > 0) {
		for (ssize_t done = 0; ok && done < got;) {
			ssize_t put = write(to.Fd(), buf + done, got - done);
			ok = put > 0;
			done += ok ? put : 0;
		}
	}
	return ok && got == 0 && to.Finish() == 0 && to.Rename() == 0;
}

// A set's configuration backup goes back out of "@app", and "@app" goes when the move
// made it; one that "@app" held before comes back from its copy. Through the folders
// opened without links, as the move went.
bool PutSetBack(const UPDTFixupEntry &e)
{
	molb::Fd base(open(kFixupNetBackup, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	molb::Fd set(base.get() < 0 ? -1
	                            : openat(base.get(), e.path.c_str(),
	                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (set.get() < 0)
		return errno == ENOENT;
	molb::Fd app(openat(set.get(), kFixupApp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (app.get() < 0)
		return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
	struct stat st;
	if (fstatat(set.get(), kFixupConfigBackup, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
	    fstatat(app.get(), kFixupConfigBackup, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    renameat(app.get(), kFixupConfigBackup, set.get(), kFixupConfigBackup) != 0)
		return false;
	if (e.copy >= 0) {
		std::string copy = UPDTFixupDir() + "/" + std::to_string(e.copy);
		molb::Fd from(open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
		molb::Fd to(from.get() < 0 ? -1
		                           : openat(app.get(), kFixupConfigBackup,
		                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
		if (to.get() < 0)
			return false;
		char buf[16384];
		ssize_t got;
		while ((got = read(from.get(), buf, sizeof buf)) > 0)
			if (write(to.get(), buf, got) != got)
				return false;
		if (got != 0 || fchmod(to.get(), e.mode) != 0 || fsync(to.get()) != 0)
			return false;
	}
	if (!e.appExisted && unlinkat(set.get(), kFixupApp, AT_REMOVEDIR) != 0 && errno != ENOTEMPTY)
		return false;
	// The move gives a folder it finds the mode of one it makes.
	if (e.appExisted && e.appMode >= 0 && fchmod(app.get(), (mode_t)e.appMode) != 0)
		return false;
	return fsync(set.get()) == 0;
}

bool IsAccountFile(const std::string &path)
{
	return path == ZEPA_GROUP_FILE || path == ZEPA_USER_CONF_FILE || UPDTIsRsyncFile(path);
}

bool PutAllBack(const std::vector<UPDTFixupEntry> &entries, bool &crontab)
{
	bool ok = true;
	for (const UPDTFixupEntry &e : entries) {
		bool done = true;
		// the device settings and the rsync files are written under their own locks, as
		// every writer does
		molb::FileLockHeld own;
		const bool file = e.kind != UPDTFixupEntry::kSet;
		if (file && e.path == SZF_ZEPA_INFO && own.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0) {
			done = false;
		} else if (file && UPDTIsRsyncFile(e.path) &&
		           own.Take(MOLB_LOCK_RSYNC | MOLB_LOCK_EX, kUpdtRsyncLockSeconds) != 0) {
			done = false;
		} else if (e.kind == UPDTFixupEntry::kFile) {
			done = PutBack(e.copy, e.path, e.mode, e.uid, e.gid);
		} else if (e.kind == UPDTFixupEntry::kNone) {
			done = unlink(e.path.c_str()) == 0 || errno == ENOENT;
			if (done && molb::SyncParentDir(e.path.c_str()) != 0)
				done = false;
		} else {
			done = PutSetBack(e);
		}
		if (!done)
			syslog(LOG_ERR, "%s(%d): cannot put [%s] back, errno = %d", kFunc, __LINE__,
			       e.path.c_str(), errno);
		ok = ok && done;
		crontab = crontab || e.path == ZEPA_CRONTAB_FILE;
	}
	return ok;
}

} // namespace

int UPDTRestoreFixupFiles(void)
{
	std::vector<UPDTFixupEntry> entries;
	int state = UPDTReadFixupRecord(entries);
	if (state == 0)
		return 0;
	if (state < 0)
		return UPDTFail("%s(%d): [%s] cannot be read", kFunc, __LINE__, UPDTFixupRecord().c_str());
	// The account files go back as one account change under the account locks, after the
	// change a killed process left; the indexes built from the newer ones are stale.
	bool accounts = false;
	for (const UPDTFixupEntry &e : entries)
		accounts = accounts || IsAccountFile(e.path);
	if (accounts && !UPDTAccountChangeBegin(true))
		return UPDTFail("%s(%d): the account files cannot be put back", kFunc, __LINE__);
	bool crontab = false;
	bool ok = PutAllBack(entries, crontab);
	if (accounts) {
		if (ok)
			UPDTAccountIndexesStale();
		ok = UPDTAccountChangeEnd(ok) && ok;
	}
	if (!ok) {
		syslog(LOG_ERR, "%s(%d): the files of the fix-ups are kept in [%s]", kFunc, __LINE__,
		       UPDTFixupDir().c_str());
		return -1;
	}
	if (crontab)
		(void)!system("/bin/kill -HUP `/bin/cat /var/run/crond.pid` > /dev/null 2>&1");
	syslog(LOG_ERR, "%s(%d): the files of the fix-ups are put back", kFunc, __LINE__);
	UPDTDiscardFixupFiles();
	return 0;
}

// The rsync server's files as the fix-ups edit them: the library changes them under the
// account locks and "lock_rsync", as one account change, so a fix-up takes the same locks
// in the same order, inside an account change that first finishes one a kill left (its
// roll-back would otherwise take the fix-up's edit back at the next account operation).
#ifndef ZEPA_UPDATER_FIXUP_RSYNC_FILES_H
#define ZEPA_UPDATER_FIXUP_RSYNC_FILES_H

#include <string>
#include <syslog.h>

#include "file_lock_held.h"
#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"
#include "zepa_netbkp.h"

// A guard that a killed library change left holds the rsync lock for its pause and the
// start script's run.
constexpr int kUpdtRsyncLockSeconds = 15;

inline bool UPDTIsRsyncFile(const std::string &path)
{
	return path == ZEPA_RSYNCD_CONF_FILE || path == ZEPA_RSYNCD_SECRETS_FILE ||
	       path == ZEPA_RSYNCD_SECRETS_FILE ".tmp";
}

// Under the locks, before a fix-up changes the rsync files: a file that is no longer what
// this run kept or last left there (a library change made meanwhile, which returned 0) is
// kept again as it is now, so that a roll-back puts that change back, never the copy from
// before it. 0, or -1 logged: the fix-up must then not run.
int UPDTKeepRsyncFilesAgain(void);
// At the end of a fix-up's locked part, the rsync lock still held: the files as it leaves
// them, which the next part takes for this run's own.
void UPDTRsyncFilesLeft(void);

// Held from construction when it converts to true; End (or the destructor, committing)
// ends the change and lets the locks go. Failures are logged.
class UPDTRsyncFilesHeld {
public:
	UPDTRsyncFilesHeld()
	{
		if (!UPDTAccountChangeBegin(true))
			return;
		if (rsync_.Take(MOLB_LOCK_RSYNC | MOLB_LOCK_EX, kUpdtRsyncLockSeconds) != 0) {
			syslog(LOG_ERR, "%s:%d MOLBFileLock(lock_rsync) failed. zepaerr=[0x%04X]", UPDT_SOURCE,
			       __LINE__, MOLBErrorGet());
			UPDTAccountChangeEnd(true);
			return;
		}
		if (UPDTKeepRsyncFilesAgain() != 0) {
			UPDTAccountChangeEnd(true);
			rsync_.Release();
			return;
		}
		held_ = true;
	}
	~UPDTRsyncFilesHeld() { End(true); }
	UPDTRsyncFilesHeld(const UPDTRsyncFilesHeld &) = delete;
	UPDTRsyncFilesHeld &operator=(const UPDTRsyncFilesHeld &) = delete;

	explicit operator bool() const { return held_; }
	// Commits what was written, or rolls it back: false when it is not kept.
	bool End(bool fCommit)
	{
		if (!held_)
			return false;
		held_ = false;
		bool kept = UPDTAccountChangeEnd(fCommit) && fCommit;
		UPDTRsyncFilesLeft();
		rsync_.Release();
		return kept;
	}

private:
	molb::FileLockHeld rsync_;
	bool held_ = false;
};

#endif

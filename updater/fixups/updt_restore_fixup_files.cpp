#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "account_txn.h"
#include "file_flock.h"
#include "file_lock_held.h"
#include "file_rewrite.h"
#include "fixup_files_private.h"
#include "fixup_rsync_files.h"
#include "fixups.h"
#include "holders.h"
#include "molb_file.h"
#include "updt_fail.h"
#include "zepa_backup.h"
#include "zepa_group_db.h"
#include "zepa_schedule.h"
#include "zepa_user_db.h"

// -1 unreadable, 0 none, 1 read. Only the last line can lack its end, cut by a kill
// while a change was recorded: that change was never made, and the line is passed over.
static int UPDTReadFixupRecord(std::vector<UPDTFixupEntry> &entries,
                               std::vector<UPDTFixupLeft> &left)
{
	entries.clear();
	left.clear();
	// One that is there but no plain file is never opened: a FIFO keeps its reader waiting.
	if (access(UPDTFixupRecord().c_str(), F_OK) == 0 &&
	    UPDTIsPlainFile(UPDTFixupRecord().c_str()) != 1)
		return -1;
	std::ifstream in(UPDTFixupRecord());
	if (!in)
		return 0;
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (in.bad())
		return -1;
	text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
	std::istringstream lines(text);
	std::string line;
	if (!std::getline(lines, line) || line.rfind("fixup files ", 0) != 0)
		return -1;
	while (std::getline(lines, line)) {
		UPDTFixupEntry e{};
		UPDTFixupLeft l;
		char path[8192] = "", copy[16] = "", digest[80] = "";
		unsigned app = 0, appMode = 0;
		int got = 0;
		if (sscanf(line.c_str(), "left %8191s %o %u %u %79s", path, &l.mode, &l.uid, &l.gid,
		           digest) == 5) {
			l.digest = digest;
			if (l.digest.size() != 64 || !UPDTFixupUnhex(path, l.path))
				return -1;
			left.push_back(l);
			continue;
		}
		if (sscanf(line.c_str(), "mode %8191s %o %u %u", path, &l.mode, &l.uid, &l.gid) == 4) {
			if (!UPDTFixupUnhex(path, l.path))
				return -1;
			left.push_back(l);
			continue;
		}
		if (sscanf(line.c_str(), "file %d %o %u %u %8191s", &e.copy, &e.mode, &e.uid, &e.gid,
		           path) == 5 && e.copy >= 0) {
			e.kind = UPDTFixupEntry::kFile;
		} else if (sscanf(line.c_str(), "none %8191s", path) == 1) {
			e.kind = UPDTFixupEntry::kNone;
		} else if (got = sscanf(line.c_str(), "set %8191s %u %15s %o %o", path, &app, copy,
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
		// A file kept again (a library change met under the locks of a fix-up) is kept as
		// its later line says.
		auto same = std::find_if(entries.begin(), entries.end(), [&](const UPDTFixupEntry &o) {
			return e.kind != UPDTFixupEntry::kSet && o.kind != UPDTFixupEntry::kSet && o.path == e.path;
		});
		if (same != entries.end())
			*same = e;
		else
			entries.push_back(e);
	}
	return 1;
}

namespace {

constexpr const char *kFunc = "UPDTRestoreFixupFiles";

bool WriteAll(int fd, const char *p, size_t n)
{
	for (size_t done = 0; done < n;) {
		ssize_t put = write(fd, p + done, n - done);
		if (put <= 0)
			return false;
		done += put;
	}
	return true;
}

// Over the file through a synced temporary beside it, with the owner and mode given; fill
// writes the text into the temporary.
template <typename Fill>
bool WriteOver(const std::string &path, unsigned mode, unsigned uid, unsigned gid, Fill fill)
{
	molb::FileRewrite to(path.c_str());
	molb::OwnerMode om;
	om.keepOld = false;
	om.uid = uid;
	om.gid = gid;
	om.mode = mode;
	return to.Create(om, false, false) == 0 && fill(to.Fd()) && to.Finish() == 0 &&
	       to.Rename() == 0;
}

// Copy n over the file.
bool PutBack(int n, const std::string &path, unsigned mode, unsigned uid, unsigned gid)
{
	molb::Fd from(UPDTFixupOpenCopy(n));
	if (from.get() < 0)
		return false;
	return WriteOver(path, mode, uid, gid, [&](int fd) {
		char buf[16384];
		ssize_t got;
		while ((got = read(from.get(), buf, sizeof buf)) > 0) {
			if (!WriteAll(fd, buf, got))
				return false;
		}
		return got == 0;
	});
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
	    (renameat(app.get(), kFixupConfigBackup, set.get(), kFixupConfigBackup) != 0 ||
	     fsync(app.get()) != 0 || fsync(set.get()) != 0))
		return false;
	if (e.copy >= 0) {
		molb::Fd from(UPDTFixupOpenCopy(e.copy));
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
		if (got != 0 || fchmod(to.get(), e.mode) != 0 || fsync(to.get()) != 0 ||
		    fsync(app.get()) != 0)
			return false;
	}
	if (!e.appExisted && unlinkat(set.get(), kFixupApp, AT_REMOVEDIR) != 0 && errno != ENOTEMPTY)
		return false;
	// The move gives a folder it finds the mode of one it makes.
	if (e.appExisted && e.appMode >= 0 &&
	    (fchmod(app.get(), (mode_t)e.appMode) != 0 || fsync(app.get()) != 0))
		return false;
	return fsync(set.get()) == 0;
}

// The whole text of a file, read without following a link; none when it cannot be.
std::optional<std::string> ReadAll(const std::string &path, struct stat *pSt = nullptr)
{
	molb::Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat st;
	if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
		return std::nullopt;
	// far above any of these files: a larger one is put back as a whole or kept
	constexpr off_t kMerged = 4 << 20;
	if (st.st_size > kMerged)
		return std::nullopt;
	std::string text;
	char buf[16384];
	ssize_t got;
	while ((got = read(fd.get(), buf, sizeof buf)) > 0 && (off_t)text.size() <= kMerged)
		text.append(buf, got);
	if (got != 0)
		return std::nullopt;
	if (pSt)
		*pSt = st;
	return text;
}

// A kept file that changed after the fix-ups, with their own edits taken out of it and
// the later change kept: its text (none: the file goes), and the mode and owner it had
// unless the later change set others.
struct Merged {
	std::optional<std::string> text;
	unsigned mode = 0, uid = 0, gid = 0;
	bool same = false; // nothing of the fix-ups is left in it
};

bool MergeLater(const UPDTFixupEntry &e, const std::vector<UPDTFixupLeft> &left, Merged &m)
{
	if (!UPDTFixupIsMergeable(e.path) || e.kind == UPDTFixupEntry::kSet)
		return false;
	struct stat st;
	std::optional<std::string> now = ReadAll(e.path, &st), kept;
	if (!now)
		return false;
	auto is = [&](unsigned mode, unsigned uid, unsigned gid) {
		return (st.st_mode & 07777) == mode && st.st_uid == uid && st.st_gid == gid;
	};
	bool ours = false;
	if (e.kind == UPDTFixupEntry::kFile) {
		kept = ReadAll(UPDTFixupDir() + "/" + std::to_string(e.copy));
		if (!kept)
			return false;
		ours = is(e.mode, e.uid, e.gid);
	}
	std::vector<std::string> lefts;
	for (const UPDTFixupLeft &l : left) {
		if (l.path != e.path)
			continue;
		ours = ours || is(l.mode, l.uid, l.gid);
		if (l.digest.empty())
			continue;
		std::optional<std::string> text = ReadAll(UPDTFixupLeftCopy(l.digest));
		if (!text)
			return false;
		lefts.push_back(*text);
	}
	std::string text;
	if (!UPDTFixupMerge(e.path, kept ? &*kept : nullptr, lefts, *now, text))
		return false;
	if (e.kind == UPDTFixupEntry::kFile || !text.empty())
		m.text = text;
	const bool keptMeta = ours && e.kind == UPDTFixupEntry::kFile;
	m.mode = keptMeta ? e.mode : st.st_mode & 07777;
	m.uid = keptMeta ? e.uid : st.st_uid;
	m.gid = keptMeta ? e.gid : st.st_gid;
	m.same = m.text && *m.text == *now && is(m.mode, m.uid, m.gid);
	return true;
}

// The text over the file.
bool PutText(const std::string &text, const std::string &path, unsigned mode, unsigned uid,
             unsigned gid)
{
	return WriteOver(path, mode, uid, gid,
	                 [&](int fd) { return WriteAll(fd, text.data(), text.size()); });
}

bool IsAccountFile(const std::string &path)
{
	return path == ZEPA_GROUP_FILE || path == ZEPA_USER_CONF_FILE || UPDTIsRsyncFile(path);
}

// What a kept file is now, against its copy and what the fix-ups recorded they left.
enum Verdict { kAsKept, kOurs, kUsers, kUnknown };

Verdict Judge(const UPDTFixupEntry &e, const std::vector<UPDTFixupLeft> &left)
{
	UPDTFixupState now = UPDTFixupStateOf(e.path.c_str());
	// A link (or a FIFO, a folder) where the file stood is no file a fix-up leaves: the
	// user put it there, and it is neither followed nor replaced.
	if (struct stat st; !now.ok && lstat(e.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
		return kUsers;
	if (!now.ok)
		return kUnknown;
	if (!now.present)
		// no fix-up removes a file it found
		return e.kind == UPDTFixupEntry::kNone ? kAsKept : kUsers;
	bool bytes = false, meta = false;
	if (e.kind == UPDTFixupEntry::kFile) {
		UPDTFixupState copy =
			UPDTFixupStateOf((UPDTFixupDir() + "/" + std::to_string(e.copy)).c_str());
		if (!copy.present)
			return kUnknown;
		bytes = now.digest == copy.digest;
		meta = now.mode == e.mode && now.uid == e.uid && now.gid == e.gid;
		if (bytes && meta)
			return kAsKept;
	} else if (e.path.size() > 4 && e.path.compare(e.path.size() - 4, 4, ".tmp") == 0) {
		return kOurs; // the temporary of a rewrite the kill cut off
	}
	for (const UPDTFixupLeft &l : left) {
		if (l.path != e.path)
			continue;
		bytes = bytes || (!l.digest.empty() && l.digest == now.digest);
		meta = meta || (now.mode == l.mode && now.uid == l.uid && now.gid == l.gid);
	}
	return bytes && meta ? kOurs : kUsers;
}

// The files that stay as the killed run left them although they are its work: each with
// the file of its step that changed since (or cannot be read), and why.
struct Cause {
	std::string path;
	bool unreadable;
};
using Held = std::map<std::string, Cause>;

// The files of every step that changed path, and of the steps those share a file with,
// stay as the killed run left them: a step's files go back together or stay together.
void Hold(const std::string &path, bool unreadable, Held &held)
{
	std::vector<std::string> todo{path};
	held.emplace(path, Cause{path, unreadable});
	while (!todo.empty()) {
		std::string p = todo.back();
		todo.pop_back();
		for (const auto &step : kFixupSteps) {
			bool in = false;
			for (const char *szFile : step)
				in = in || (szFile && p == szFile);
			for (const char *szFile : step)
				if (in && szFile && held.emplace(szFile, Cause{path, unreadable}).second)
					todo.push_back(szFile);
		}
	}
}

// What the files are now, judged before any goes back.
Held HoldAll(const std::vector<const UPDTFixupEntry *> &entries,
             const std::vector<UPDTFixupLeft> &left)
{
	Held held;
	for (const UPDTFixupEntry *e : entries) {
		if (e->kind == UPDTFixupEntry::kSet)
			continue;
		Verdict v = Judge(*e, left);
		// a later change that the fix-ups' edits can be taken out of holds nothing
		if (Merged m; v == kUsers && MergeLater(*e, left, m))
			continue;
		if (v == kUsers || v == kUnknown)
			Hold(e->path, v == kUnknown, held);
	}
	return held;
}

struct Outcome {
	bool crontab = false;          // put back: cron reads it again
	std::string left;              // could not be put back
};

void CannotPutBack(const std::string &path, Outcome &out)
{
	syslog(LOG_ERR, "%s(%d): cannot put [%s] back, errno = %d", kFunc, __LINE__, path.c_str(),
	       errno);
	out.left += (out.left.empty() ? "" : ", ") + path;
}

// One kept file, judged and put back under the lock its writers take (the caller's for the
// account files).
void PutOneBack(const UPDTFixupEntry &e, const std::vector<UPDTFixupLeft> &left, Held &held,
                Outcome &out)
{
	if (e.kind == UPDTFixupEntry::kSet) {
		if (!PutSetBack(e))
			CannotPutBack(e.path, out);
		return;
	}
	// the device settings and the rsync files are judged and written under their own locks,
	// as every writer does
	molb::FileLockHeld own;
	if ((e.path == SZF_ZEPA_INFO && own.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0) ||
	    (UPDTIsRsyncFile(e.path) &&
	     own.Take(MOLB_LOCK_RSYNC | MOLB_LOCK_EX, kUpdtRsyncLockSeconds) != 0)) {
		CannotPutBack(e.path, out);
		return;
	}
	// the crontab and the backup sets under the flock their writers take, when it can be
	// had (as they go on without it)
	molb::FileFlock data;
	if (e.path == ZEPA_CRONTAB_FILE || e.path == ZEPA_LOCALBKP_CONF_FILE ||
	    e.path == ZEPA_NETBKP_CONF_FILE) {
		molb::FileFlock::How how;
		how.lockRetries = 5;
		data.Take(e.path.c_str(), how);
	}
	bool done = true;
	switch (Judge(e, left)) {
	case kAsKept:
		break;
	case kOurs:
		// Judged the user's a moment ago (its step's files are held with it), or with one
		// that was: it stays with them.
		if (auto h = held.find(e.path); h != held.end()) {
			const Cause &c = h->second;
			syslog(LOG_ERR, "%s(%d): [%s] stays as the interrupted update left it, with [%s]",
			       kFunc, __LINE__, e.path.c_str(), c.path.c_str());
			std::string line =
				"Kept " + e.path + " as the interrupted update left it: " +
				(c.path == e.path ? std::string("it changed while the update ran.")
				                  : "it goes with " + c.path +
				                        (c.unreadable ? ", which cannot be read."
				                                      : ", which changed after the interrupted update."));
			UPDTWriteLog(line.c_str());
			break;
		}
		if (e.kind == UPDTFixupEntry::kFile)
			done = PutBack(e.copy, e.path, e.mode, e.uid, e.gid);
		else
			done = (unlink(e.path.c_str()) == 0 || errno == ENOENT) &&
			       molb::SyncParentDir(e.path.c_str()) == 0;
		out.crontab = out.crontab || (done && e.path == ZEPA_CRONTAB_FILE);
		break;
	case kUsers: {
		// Not what the cut-off run left: someone changed it since, and that change stays,
		// without the fix-ups' edits when they can be told from it and its step's files go
		// back too.
		if (Merged m; held.count(e.path) == 0 && MergeLater(e, left, m)) {
			if (m.same) {
				UPDTWriteLog(("Kept " + e.path + " as it is: it changed after the interrupted update.").c_str());
				break;
			}
			done = m.text ? PutText(*m.text, e.path, m.mode, m.uid, m.gid)
			              : (unlink(e.path.c_str()) == 0 || errno == ENOENT) &&
			                    molb::SyncParentDir(e.path.c_str()) == 0;
			out.crontab = out.crontab || (done && e.path == ZEPA_CRONTAB_FILE);
			if (done) {
				syslog(LOG_ERR, "%s(%d): [%s] changed since the interrupted update left it: "
				       "its fix-ups are taken out of it", kFunc, __LINE__, e.path.c_str());
				UPDTWriteLog(("Put back what the interrupted update changed in " + e.path +
				              ": the change made after it stays.").c_str());
			}
			break;
		}
		syslog(LOG_ERR, "%s(%d): [%s] changed since the interrupted update left it: kept as it is",
		       kFunc, __LINE__, e.path.c_str());
		std::string line = "Kept " + e.path + " as it is: it changed after the interrupted update.";
		UPDTWriteLog(line.c_str());
		// a file of its step not yet judged stays with it
		Hold(e.path, false, held);
		break;
	}
	case kUnknown:
		Hold(e.path, true, held);
		done = false;
		break;
	}
	if (!done)
		CannotPutBack(e.path, out);
}

} // namespace

int UPDTRestoreFixupFiles(char *szLeft, size_t cbLeft)
{
	if (szLeft && cbLeft > 0)
		szLeft[0] = '\0';
	// What this run writes from here on is no fix-up's work.
	molb::SetRenameWatch(nullptr);
	std::vector<UPDTFixupEntry> entries;
	std::vector<UPDTFixupLeft> left;
	int state = UPDTReadFixupRecord(entries, left);
	if (state == 0)
		return 0;
	if (state < 0) {
		if (szLeft && cbLeft > 0)
			snprintf(szLeft, cbLeft, "%s", UPDTFixupRecord().c_str());
		return UPDTFail("%s(%d): [%s] cannot be read", kFunc, __LINE__, UPDTFixupRecord().c_str());
	}
	Outcome out;
	// No step's files are both account files and others: each part is judged on its own,
	// the account files once their locks are held.
	std::vector<const UPDTFixupEntry *> accounts, others;
	for (const UPDTFixupEntry &e : entries)
		(IsAccountFile(e.path) && e.kind != UPDTFixupEntry::kSet ? accounts : others).push_back(&e);
	Held held = HoldAll(others, left);
	for (const UPDTFixupEntry *e : others)
		PutOneBack(*e, left, held, out);
	// The account files only when one is to go back: then as one account change under the
	// account locks, after the change a killed process left, judged again once held. That
	// change is finished before the first look too: a roll-back of this update killed before
	// its commit leaves the files as kept, and its record would put the fix-ups' work back
	// at the next account operation. Not finished, no file is taken for as kept.
	const bool settled = zepa_accounts::AccountTxnRecover() == 0;
	bool ours = !settled;
	for (const UPDTFixupEntry *e : accounts)
		ours = ours || Judge(*e, left) != kAsKept;
	if (ours && UPDTAccountChangeBegin(true)) {
		Outcome part;
		Held heldAccounts = HoldAll(accounts, left);
		for (const UPDTFixupEntry *e : accounts)
			PutOneBack(*e, left, heldAccounts, part);
		// the indexes built from the newer files are stale
		UPDTAccountIndexesStale();
		if (!UPDTAccountChangeEnd(part.left.empty()) && part.left.empty()) {
			for (const UPDTFixupEntry *e : accounts)
				part.left += (part.left.empty() ? "" : ", ") + e->path;
		}
		out.left += (out.left.empty() || part.left.empty() ? "" : ", ") + part.left;
	} else if (ours) {
		for (const UPDTFixupEntry *e : accounts)
			if (settled ? Judge(*e, left) == kOurs : e->kind == UPDTFixupEntry::kFile)
				CannotPutBack(e->path, out);
	}
	if (out.crontab)
		(void)!system("/bin/kill -HUP `/bin/cat /var/run/crond.pid` > /dev/null 2>&1");
	if (!out.left.empty()) {
		if (szLeft && cbLeft > 0)
			snprintf(szLeft, cbLeft, "%s", out.left.c_str());
		syslog(LOG_ERR, "%s(%d): [%s] stay as the fix-ups left them; their copies are kept in [%s]",
		       kFunc, __LINE__, out.left.c_str(), UPDTFixupDir().c_str());
		return -1;
	}
	syslog(LOG_ERR, "%s(%d): the files of the fix-ups are put back", kFunc, __LINE__);
	UPDTDiscardFixupFiles();
	return 0;
}

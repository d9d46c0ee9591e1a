#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "file_rewrite.h"
#include "fixup_files_private.h"
#include "fixup_rsync_files.h"
#include "fixups.h"
#include "holders.h"

namespace {

constexpr const char *kFunc = "UPDTKeepFixupFiles";

// The rsync files as this run kept them or last left them under their locks, and the
// number of the next copy.
std::map<std::string, UPDTFixupState> gRsyncSeen;
int gNextCopy = 0;
// A keep again that failed: no later rsync fix-up of this run may build on its copies.
bool gKeepAgainFailed = false;

void Seen(const char *szPath, const UPDTFixupState &s)
{
	if (UPDTIsRsyncFile(szPath))
		gRsyncSeen[szPath] = s;
}

// A whole, synced copy of the open file as copy n of the folder.
bool Copy(int from, int n)
{
	std::string copy = UPDTFixupDir() + "/" + std::to_string(n);
	molb::Fd to(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (to.get() < 0)
		return false;
	char buf[16384];
	ssize_t got;
	while ((got = read(from, buf, sizeof buf)) > 0) {
		for (ssize_t done = 0; done < got;) {
			ssize_t put = write(to.get(), buf + done, got - done);
			if (put <= 0)
				return false;
			done += put;
		}
	}
	return got == 0 && fsync(to.get()) == 0;
}

// One file: its copy and "file" line, "none" when it does not exist; a link or anything
// but a plain file is no file a fix-up writes, and is left out.
bool KeepFile(const char *szPath, int &n, std::string &record)
{
	molb::Fd fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat st;
	if (fd.get() < 0) {
		int err = errno;
		UPDTFixupState none;
		none.ok = err == ENOENT;
		Seen(szPath, none);
		errno = err;
		if (errno == ENOENT)
			record += "none " + UPDTFixupHex(szPath) + "\n";
		// one this process cannot read is one the fix-ups cannot read either
		if (errno == EACCES)
			syslog(LOG_ERR, "%s(%d): [%s] cannot be read and is not kept", kFunc, __LINE__, szPath);
		return errno == ENOENT || errno == ELOOP || errno == EACCES;
	}
	if (fstat(fd.get(), &st) != 0)
		return false;
	if (!S_ISREG(st.st_mode)) {
		Seen(szPath, UPDTFixupState{});
		return true;
	}
	if (!Copy(fd.get(), n))
		return false;
	Seen(szPath, UPDTFixupStateOfFd(fd.get()));
	char line[64];
	snprintf(line, sizeof line, "file %d %o %u %u ", n, (unsigned)(st.st_mode & 07777),
	         (unsigned)st.st_uid, (unsigned)st.st_gid);
	record += line + UPDTFixupHex(szPath) + "\n";
	n++;
	return true;
}

// The sets whose configuration backup the net backup fix-up may move into "@app", and
// the copy of one that "@app" already holds, which the move replaces.
bool KeepSets(int &n, std::string &record)
{
	DIR *dir = opendir(kFixupNetBackup);
	if (dir == nullptr)
		return errno == ENOENT || errno == ENOTDIR;
	bool ok = true;
	while (struct dirent *e = readdir(dir)) {
		std::string name = e->d_name;
		if (name == "." || name == "..")
			continue;
		molb::Fd set(openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		struct stat st;
		if (set.get() < 0 || fstatat(set.get(), kFixupConfigBackup, &st, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		bool app = fstatat(set.get(), kFixupApp, &st, AT_SYMLINK_NOFOLLOW) == 0;
		std::string copy = "- 0", appMode;
		if (app && S_ISDIR(st.st_mode)) {
			char mode[16];
			snprintf(mode, sizeof mode, " %o", (unsigned)(st.st_mode & 07777));
			appMode = mode;
			molb::Fd appFd(openat(set.get(), kFixupApp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			molb::Fd old(appFd.get() < 0 ? -1
			                              : openat(appFd.get(), kFixupConfigBackup,
			                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			if (old.get() >= 0 && fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode)) {
				if (!Copy(old.get(), n)) {
					ok = false;
					break;
				}
				char mode[16];
				snprintf(mode, sizeof mode, " %o", (unsigned)(st.st_mode & 07777));
				copy = std::to_string(n++) + mode;
			}
		}
		record += "set " + UPDTFixupHex(name) + " " + (app ? "1 " : "0 ") + copy + appMode + "\n";
	}
	closedir(dir);
	return ok;
}

// What a rename is about to leave, as the copy named by its digest: whole and synced
// under its name before the record names it, so that a record never names a part.
bool KeepLeft(int from, const std::string &digest)
{
	std::string copy = UPDTFixupLeftCopy(digest), temp = copy + ".tmp";
	struct stat st;
	if (lstat(copy.c_str(), &st) == 0)
		return true;
	unlink(temp.c_str());
	molb::Fd to(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	char buf[16384];
	ssize_t got = -1;
	off_t at = 0;
	while (to.get() >= 0 && (got = pread(from, buf, sizeof buf, at)) > 0) {
		if (write(to.get(), buf, got) != got)
			return false;
		at += got;
	}
	molb::Fd folder(open(UPDTFixupDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	return to.get() >= 0 && got == 0 && fsync(to.get()) == 0 &&
	       rename(temp.c_str(), copy.c_str()) == 0 && folder.get() >= 0 && fsync(folder.get()) == 0;
}

// Before a writer moves a new copy over a kept file, the record says what it leaves:
// the next run puts the copy back only over that, never over a later change of the user.
int WatchRename(const char *szTemp, const char *szPath)
{
	bool kept = false;
	for (const char *szFile : kFixupFiles)
		kept = kept || strcmp(szFile, szPath) == 0;
	if (!kept)
		return 0;
	molb::Fd fd(open(szTemp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	UPDTFixupState s = fd.get() < 0 ? UPDTFixupState{} : UPDTFixupStateOfFd(fd.get());
	char meta[64];
	snprintf(meta, sizeof meta, " %o %u %u ", s.mode, s.uid, s.gid);
	if (!s.ok || (UPDTFixupIsMergeable(szPath) && !KeepLeft(fd.get(), s.digest)) ||
	    UPDTFixupRecordAppend("left " + UPDTFixupHex(szPath) + meta + s.digest + "\n") != 0) {
		int err = errno != 0 ? errno : EIO;
		syslog(LOG_ERR, "%s(%d): [%s] is not replaced: what it would be cannot be recorded, "
		       "errno = %d", "UPDTKeepFixupFiles", __LINE__, szPath, err);
		errno = err;
		return -1;
	}
	return 0;
}

} // namespace

int UPDTKeepFixupFiles(void)
{
	// A folder without its record is a keep that was cut off: never a source of files.
	std::string dir = UPDTFixupDir();
	if (UPDTFixupRemoveDir() != 0 || mkdir(dir.c_str(), 0700) != 0)
		return UPDTFail("%s(%d): cannot make [%s], errno = %d", kFunc, __LINE__, dir.c_str(), errno);
	char when[64] = "";
	time_t now = time(nullptr);
	struct tm tm;
	if (localtime_r(&now, &tm))
		strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
	std::string record = std::string("fixup files ") + when + "\n";
	int n = 0;
	gRsyncSeen.clear();
	gKeepAgainFailed = false;
	for (const char *szPath : kFixupFiles) {
		if (!KeepFile(szPath, n, record))
			return UPDTFail("%s(%d): cannot keep [%s], errno = %d", kFunc, __LINE__, szPath, errno);
	}
	if (!KeepSets(n, record))
		return UPDTFail("%s(%d): cannot keep the sets of [%s], errno = %d", kFunc, __LINE__,
		                kFixupNetBackup, errno);
	molb::Fd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (folder.get() < 0 || fsync(folder.get()) != 0)
		return UPDTFail("%s(%d): cannot sync [%s], errno = %d", kFunc, __LINE__, dir.c_str(), errno);
	std::string path = UPDTFixupRecord(), temp = path + ".tmp";
	molb::FileRewrite file(path.c_str(), temp.c_str());
	molb::OwnerMode om;
	om.keepOld = false;
	om.mode = 0600;
	if (file.Create(om, true, false) != 0 ||
	    write(file.Fd(), record.data(), record.size()) != (ssize_t)record.size() ||
	    file.Finish() != 0 || file.Rename() != 0) {
		file.Discard();
		return UPDTFail("%s(%d): cannot write [%s], errno = %d", kFunc, __LINE__, path.c_str(), errno);
	}
	gNextCopy = n;
	molb::SetRenameWatch(WatchRename);
	return 0;
}

int UPDTKeepRsyncFilesAgain(void)
{
	constexpr const char *kAgain = "UPDTKeepRsyncFilesAgain";
	if (gKeepAgainFailed)
		return -1;
	// nothing kept by this run, or its copies dropped already
	struct stat st;
	if (gRsyncSeen.empty() || lstat(UPDTFixupRecord().c_str(), &st) != 0)
		return 0;
	std::string record;
	int n = gNextCopy;
	for (auto &[path, seen] : gRsyncSeen) {
		UPDTFixupState now = UPDTFixupStateOf(path.c_str());
		if (now.ok == seen.ok && now.present == seen.present && now.digest == seen.digest &&
		    now.mode == seen.mode && now.uid == seen.uid && now.gid == seen.gid)
			continue;
		if (!now.ok || !KeepFile(path.c_str(), n, record)) {
			gKeepAgainFailed = true;
			return UPDTFail("%s(%d): cannot keep [%s] as it changed, errno = %d", kAgain, __LINE__,
			                path.c_str(), errno);
		}
	}
	gNextCopy = n;
	if (record.empty())
		return 0;
	// the copies whole before the lines that name them
	molb::Fd folder(open(UPDTFixupDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (folder.get() < 0 || fsync(folder.get()) != 0 || UPDTFixupRecordAppend(record) != 0) {
		gKeepAgainFailed = true;
		return UPDTFail("%s(%d): cannot record the rsync files kept again, errno = %d", kAgain,
		                __LINE__, errno);
	}
	syslog(LOG_ERR, "%s(%d): the rsync files changed since they were kept: kept again", kAgain,
	       __LINE__);
	return 0;
}

void UPDTRsyncFilesLeft(void)
{
	for (auto &[path, seen] : gRsyncSeen)
		seen = UPDTFixupStateOf(path.c_str());
}

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "file_rewrite.h"
#include "holders.h"
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

namespace {

/* "PID-N" in decimal, as ZEPALogTempName makes it. */
bool IsCopySuffix(std::string_view s)
{
	size_t dash = s.find('-');
	if (dash == 0 || dash == std::string_view::npos || dash + 1 == s.size())
		return false;
	for (size_t i = 0; i < s.size(); i++)
		if (i != dash && (s[i] < '0' || s[i] > '9'))
			return false;
	return true;
}

} // namespace

/* Removes the copies ("<path>PID-N") that trims killed before their rename left beside
 * the log: those that no live trim holds flocked. Best effort. */
static void RemoveStaleCopies(const char *szPath)
{
	std::string dirPath, base;
	molb::SplitPath(szPath, dirPath, base);
	DIR *dir = base.empty() ? nullptr : opendir(dirPath.c_str());
	if (dir == nullptr)
		return;
	while (struct dirent *e = readdir(dir)) {
		std::string_view name(e->d_name);
		if (name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
		    IsCopySuffix(name.substr(base.size())))
			molb::RemoveIfStale(dirfd(dir), e->d_name, geteuid());
	}
	closedir(dir);
}

} // namespace zepalog

namespace {

/* The copy that takes the log's place, never the records of one a killed trim left
 * under the same name; removed unless it was moved over the log. It is flocked while
 * the trim lives (through hold, which outlasts the copy's own descriptor up to the
 * rename), so that the next trim tells it from one a kill left; it is ours only if the
 * name still holds it once locked. */
int CreateFresh(molb::FileRewrite &copy, molb::Fd &hold)
{
	molb::OwnerMode om;
	om.keepOld = false;
	om.mode = 0600;
	for (int attempt = 0;; attempt++) {
		if (copy.Create(om, false, false, O_NONBLOCK) == 0) {
			hold.reset(fcntl(copy.Fd(), F_DUPFD_CLOEXEC, 0));
			struct stat opened, named;
			if (hold && flock(hold.get(), LOCK_EX) == 0 && fstat(hold.get(), &opened) == 0 &&
			    lstat(copy.Temp(), &named) == 0 && opened.st_dev == named.st_dev &&
			    opened.st_ino == named.st_ino)
				return 0;
			hold.reset();
			errno = EEXIST;
		}
		if (attempt == zepalog::kRetries)
			return -1;
		if (errno != EEXIST)
			sleep(1);
	}
}

} // namespace

int ZEPALogTrim(int cut, const char *szPath)
{
	if (szPath == NULL)
		return -1;
	struct stat st;
	if (stat(szPath, &st) != 0)
		return -1;
	/* Under the log's lock: a writer meanwhile would append to the file that goes. */
	molb::FileFlock log;
	if (log.Take(szPath, zepalog::LogFlock(O_RDONLY)) != 0 || !log.Locked())
		return -1;
	int fd = log.Fd();
	const int64_t size = log.Stat().st_size;
	int64_t start = zepalog::GetOffset(fd, ZEPA_LOG_START_AT);
	int64_t end = zepalog::GetOffset(fd, ZEPA_LOG_END_AT);
	if (start < ZEPA_LOG_DATA || start > size || end < ZEPA_LOG_DATA || end > size)
		start = end = ZEPA_LOG_DATA;

	/* Damaged records are neither counted nor copied: the copy holds sound ones only. */
	zepalog::RingWalk walk(fd, start, end, size);
	int64_t at = 0;
	int length = 0;
	bool more = walk.Next(&at, &length);
	for (int64_t dropped = 0; dropped < cut && more; more = walk.Next(&at, &length))
		dropped += length;

	/* Under the log's lock no other trim of it runs: copies of killed ones go now. */
	zepalog::RemoveStaleCopies(szPath);
	char szCopy[1024] = {};
	if (ZEPALogTempName(szPath, szCopy, sizeof szCopy) != 0)
		return -1;
	molb::Fd hold;
	molb::FileRewrite copy(szPath, szCopy);
	if (CreateFresh(copy, hold) != 0 || ZEPALogCheckHeader(copy.Fd()) < 0)
		return -1;
	int64_t copyEnd = ZEPA_LOG_DATA;
	for (; more; more = walk.Next(&at, &length)) {
		const unsigned char *bytes = walk.Bytes(at, length);
		if (bytes == nullptr)
			continue;
		if (zepalog::WriteAt(copy.Fd(), bytes, length, copyEnd) != length) {
			syslog(LOG_ERR, "sdk/zepalog1 : line %d", walk.Wrapped() ? 533 : 162);
			return -1;
		}
		copyEnd += length;
	}
	const bool moved = ZEPALogSetEndOffset(copy.Fd(), static_cast<int>(copyEnd)) >= 0 &&
	                   copy.Finish() == 0 && copy.Rename() == 0;
	/* the copy is the log now: writers wait on its lock */
	hold.reset();
	return moved ? 0 : -1;
}

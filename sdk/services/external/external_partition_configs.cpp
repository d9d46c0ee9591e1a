#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "holders.h"
#include "zepa_external.h"

extern char **environ;

namespace {

// The listing's fields are runs of anything but blank, tab and NUL; the newline that
// fgets keeps belongs to the field it ends.
bool IsSeparator(char c)
{
	return c == ' ' || c == '\t';
}

// A field counts only when it is a number as a whole: a header line or a shifted column
// must fail rather than read as 0.
template <typename T>
bool ParseNumber(std::string_view field, int base, T &value)
{
	if (field.empty() || field[0] == '-' || field[0] == '+')
		return false;
	auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
	return ec == std::errc() && end == field.data() + field.size();
}

// Device, start, end, size in sectors, id: each followed by at least one blank or tab.
bool ParseLine(const char *szLine, uint32_t &start, int64_t &size, uint32_t &id)
{
	std::string_view fields[5];
	const char *p = szLine;
	for (auto &field : fields) {
		const char *begin = p;
		while (*p != '\0' && !IsSeparator(*p))
			p++;
		if (!IsSeparator(*p))
			return false;
		field = std::string_view(begin, p - begin);
		while (IsSeparator(*p))
			p++;
	}
	return ParseNumber(fields[1], 10, start) && ParseNumber(fields[3], 10, size) &&
	       ParseNumber(fields[4], 16, id);
}

// The tool runs without a shell, so a disk name reaches it as one argument and nothing
// in it is ever interpreted.
pid_t StartTool(int iPartition, const char *szDisk, int &fdOut)
{
	std::string option = "-N" + std::to_string(iPartition);
	std::string device = std::string("/dev/") + szDisk;
	char *argv[] = {const_cast<char *>("/sbin/sfdisk"), const_cast<char *>("-l"),
	                const_cast<char *>("-uS"), option.data(), device.data(), nullptr};
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0)
		return -1;
	posix_spawn_file_actions_t actions;
	pid_t pid = -1;
	if (posix_spawn_file_actions_init(&actions) == 0) {
		if (posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO) == 0 &&
		    posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
			pid = -1;
		posix_spawn_file_actions_destroy(&actions);
	}
	close(fds[1]);
	if (pid < 0) {
		close(fds[0]);
		return -1;
	}
	fdOut = fds[0];
	return pid;
}

void Reap(pid_t pid)
{
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
	}
}

} // namespace

int64_t RCPartitionConfigs(int iPartition, const char *szDisk, uint32_t *pStartSector,
                           uint32_t *pPartitionId)
{
	if (szDisk == nullptr || iPartition <= 0 || pStartSector == nullptr ||
	    pPartitionId == nullptr)
		return -1;
	if (strncmp(szDisk, "/dev/", 5) == 0)
		szDisk += 5;

	int fd = -1;
	pid_t pid = StartTool(iPartition, szDisk, fd);
	if (pid < 0)
		return -1;
	char szLine[64];
	bool haveLine;
	{
		molb::FilePtr out(fdopen(fd, "r"));
		if (!out)
			close(fd);
		// Only the first line is read; closing the pipe ends the tool's further output.
		haveLine = out && fgets(szLine, sizeof szLine, out.get()) != nullptr;
	}
	Reap(pid);

	uint32_t start = 0, id = 0;
	int64_t size = 0;
	if (!haveLine || !ParseLine(szLine, start, size, id))
		return -1;
	*pStartSector = start;
	*pPartitionId = id;
	return size;
}

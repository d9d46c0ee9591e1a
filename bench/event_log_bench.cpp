// Event-log appends: 100,000 system events (or --records N) through ZEPALogSetByClass
// into a log of the default size (the ring wraps many times), against the bare cost of
// the same appends: open, flock, pwrite of the same record bytes at the same offsets,
// unlock, close. A third side, the floor, adds to the bare appends the calls that an
// append into the ring cannot skip (see Floor). The three run by turns in ROUNDS rounds
// of equal share; each round's ratios are kept, and their medians are printed with the
// middle half and the range, then the records per second of each and the peak resident
// memory.
// ZEPALogWriteRecord (the append without the configuration's stat) is timed the same way.
// Then the cost of an append whoever wrote last (see Turns), at 64 KiB, 1 MiB and 16 MiB
// (the first --log-sizes of them), --turns appends a side in each round; and four
// processes appending at once against one alone, records / 2 appends a side (see
// FourAtOnce).
//   event_log_bench [ROUNDS] [--records N] [--turns N] [--log-sizes N]
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_common.h"
#include "testkit.h"
#include "zepa_log.h"

namespace {

constexpr int kLimit = 65536;
const char kLog[] = "/var/log/zepasys.log";
const char kBare[] = "/var/log/bare.log";
const char kFloor[] = "/var/log/floor.log";

// The texts of event i, as a rename records them.
std::string OldName(int i)
{
	return "user" + std::to_string(i);
}

std::string NewName(int i)
{
	return "renamed" + std::to_string(i);
}

// The bare appends: the same record bytes at the offsets a ring of the limit gives them.
struct Bare {
	int64_t at = 16;
	bool Append(const ZEPALOGRECORD *p, int n)
	{
		if (at + n + 2 > kLimit)
			at = 16;
		int fd = open(kBare, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
		if (fd < 0)
			return false;
		bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && pwrite(fd, p, n, at) == n;
		flock(fd, LOCK_UN);
		close(fd);
		at += n;
		return ok;
	}
};

// The bare appends plus what a ring append needs besides: the file's status (it must
// still be the log once locked), the head with both offsets, and once the ring has
// wrapped one drop of the oldest record (its length read, the start written and synced)
// before the record; then the record synced before the end offset is written. With conf,
// the configuration's stat that every ZEPALogSetByClass makes comes first.
struct Floor {
	int64_t at = 16;
	bool wrapped = false;
	bool Append(const ZEPALOGRECORD *p, int n, bool conf)
	{
		struct stat st;
		if (conf && stat(ZEPA_LOG_CONF, &st) != 0)
			return false;
		if (at + n + 2 > kLimit) {
			at = 16;
			wrapped = true;
		}
		int fd = open(kFloor, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
		if (fd < 0)
			return false;
		unsigned char head[16], length[2];
		const uint32_t start = static_cast<uint32_t>(at + n), end = start;
		bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 &&
		          pread(fd, head, sizeof head, 0) >= 0;
		if (ok && wrapped)
			ok = pread(fd, length, sizeof length, at) >= 0 && pwrite(fd, &start, 4, 8) == 4 &&
			     fsync(fd) == 0;
		ok = ok && pwrite(fd, p, n, at) == n && fsync(fd) == 0 && pwrite(fd, &end, 4, 12) == 4;
		flock(fd, LOCK_UN);
		close(fd);
		at += n;
		return ok;
	}
};

struct Spread {
	double median, q1, q3, lo, hi;
};

Spread Of(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1) + 0.5)]; };
	return {at(0.5), at(0.25), at(0.75), v.front(), v.back()};
}

void PrintSpread(const char *what, const std::vector<double> &ratios)
{
	Spread s = Of(ratios);
	printf("  %s: median %.2f (middle half %.2f-%.2f, range %.2f-%.2f)\n", what, s.median, s.q1,
	       s.q3, s.lo, s.hi);
}

// One section: rounds of ours, bare and floor, each of records / rounds appends; false
// when an append failed.
bool Race(const char *what, int records, int rounds, bool whole)
{
	const int share = records / rounds;
	std::vector<double> ratios, floorRatios, oursOverFloor;
	double oursTotal = 0, bareTotal = 0, floorTotal = 0;
	Bare bare;
	Floor floor;
	int event = 0;
	for (int r = 0; r < rounds; r++) {
		// The texts and records are made up front: the bare side writes the same bytes,
		// and no side pays for making them.
		std::vector<std::string> olds(share), news(share);
		std::vector<ZEPALOGRECORD *> records(share);
		std::vector<int> sizes(share);
		for (int i = 0; i < share; i++) {
			olds[i] = OldName(event + i);
			news[i] = NewName(event + i);
			sizes[i] = ZEPALogBuildRecord(&records[i], 1, 0x11800602, olds[i].c_str(),
			                              news[i].c_str(), "", "");
		}
		auto t0 = std::chrono::steady_clock::now();
		for (int i = 0; i < share; i++, event++) {
			const char *o = olds[i].c_str(), *n = news[i].c_str();
			int rc = whole ? ZEPALogSetByClass(2, 1, 0x11800602, o, n, NULL, NULL)
			               : ZEPALogWriteRecord(kLog, 1, 0x11800602, o, n, "", "");
			if (rc != 0) {
				fprintf(stderr, "event_log_bench: %s failed at event %d\n", what, event);
				return false;
			}
		}
		double ours = bench::Seconds(t0);
		t0 = std::chrono::steady_clock::now();
		for (int i = 0; i < share; i++) {
			if (!bare.Append(records[i], sizes[i])) {
				fprintf(stderr, "event_log_bench: bare append failed\n");
				return false;
			}
		}
		double bareTime = bench::Seconds(t0);
		t0 = std::chrono::steady_clock::now();
		for (int i = 0; i < share; i++) {
			if (!floor.Append(records[i], sizes[i], whole)) {
				fprintf(stderr, "event_log_bench: floor append failed\n");
				return false;
			}
		}
		double floorTime = bench::Seconds(t0);
		for (ZEPALOGRECORD *p : records)
			free(p);
		ratios.push_back(ours / bareTime);
		floorRatios.push_back(floorTime / bareTime);
		oursOverFloor.push_back(ours / floorTime);
		oursTotal += ours;
		bareTotal += bareTime;
		floorTotal += floorTime;
	}
	const int total = share * rounds;
	printf("%s: %d records, %d rounds\n", what, total, rounds);
	printf("  ours: %.0f records/s; bare open, lock, pwrite, unlock: %.0f records/s; floor: %.0f "
	       "records/s\n",
	       total / oursTotal, total / bareTotal, total / floorTotal);
	PrintSpread("ratio ours / bare", ratios);
	PrintSpread("ratio floor / bare", floorRatios);
	PrintSpread("ratio ours / floor", oursOverFloor);
	return true;
}

// ---- Appends whoever wrote last, and writers at once ----

const char kSecond[] = "/var/log/second.log";

// Both logs wrapped at the limit, laid byte by byte: copies of one event's record from
// the data area's head up to the marker, the end offset after the middle one and the
// start after the next. The configuration gives the system log that limit.
bool LayLogs(int limit)
{
	ZEPALOGRECORD *raw = NULL;
	const int n = ZEPALogBuildRecord(&raw, 1, 0x11800602, "user0", "renamed0", "", "");
	if (n == 0)
		return false;
	const std::string record(reinterpret_cast<const char *>(raw), static_cast<size_t>(n));
	free(raw);
	std::string b(16, '\0');
	b.replace(0, 4, "ZEPA");
	b.reserve(static_cast<size_t>(limit));
	while (b.size() + 2 * record.size() + 2 <= static_cast<size_t>(limit))
		b += record;
	const uint32_t count = static_cast<uint32_t>((b.size() - 16) / record.size());
	const uint32_t end = 16 + count / 2 * n, start = end + n;
	memcpy(&b[8], &start, 4);
	memcpy(&b[12], &end, 4);
	b += std::string(2, '\0');
	testkit::WriteFile(kLog, b, 0600);
	testkit::WriteFile(kSecond, b, 0600);
	testkit::WriteFile(ZEPA_LOG_CONF, "syslogfile\t=\t\"" + std::string(kLog) +
	                                      "\"\nsyslogfilesize_MAX\t=\t\"" + std::to_string(limit) + "\"\n");
	// A configuration changed within the last tenth of a second is read again at each
	// event: the appends begin once it has settled.
	usleep(200000);
	return true;
}

// One append of event i to the log, timed into *pSeconds.
bool TimedAppend(const char *szPath, int i, double *pSeconds)
{
	const std::string o = OldName(i), n = NewName(i);
	auto t0 = std::chrono::steady_clock::now();
	int rc = ZEPALogWriteRecord(szPath, 1, 0x11800602, o.c_str(), n.c_str(), "", "");
	*pSeconds += bench::Seconds(t0);
	return rc == 0;
}

// A second process that takes turns with this one: for each byte it reads it appends
// (a) or does nothing (n), then answers with the same byte; r answers with the seconds
// its appends took since the last r.
struct Partner {
	pid_t pid = -1;
	int to = -1, from = -1;

	bool Start()
	{
		int down[2], up[2];
		if (pipe(down) != 0 || pipe(up) != 0)
			return false;
		pid = fork();
		if (pid == 0) {
			close(down[1]);
			close(up[0]);
			double seconds = 0;
			char c;
			for (int i = 0; read(down[0], &c, 1) == 1; i++) {
				if (c == 'a' && !TimedAppend(kLog, i, &seconds))
					_exit(1);
				if (c == 'r') {
					if (write(up[1], &seconds, sizeof seconds) != sizeof seconds)
						_exit(1);
					seconds = 0;
				} else if (write(up[1], &c, 1) != 1) {
					_exit(1);
				}
			}
			_exit(0);
		}
		close(down[0]);
		close(up[1]);
		to = down[1];
		from = up[0];
		return pid > 0;
	}
	bool Turn(char c)
	{
		return write(to, &c, 1) == 1 && read(from, &c, 1) == 1;
	}
	double Report()
	{
		char c = 'r';
		double seconds = -1;
		if (write(to, &c, 1) != 1 || read(from, &seconds, sizeof seconds) != sizeof seconds)
			return -1;
		return seconds;
	}
	bool Stop()
	{
		close(to);
		close(from);
		int status = -1;
		return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
};

// At each size, ROUNDS rounds of three sides by turns, each of `turns` steps in which this
// process and its partner act one after the other: this process appending to the log
// while the partner does nothing (alone), both appending to it (by turns), and this one
// appending to the log and a second one in turns while the partner does nothing. Each
// append is timed by the process that makes it; the seconds per append of the two
// others are set against those of the one alone.
bool Turns(int rounds, int turns, int sizes)
{
	const int limits[] = {64 << 10, 1 << 20, 16 << 20};
	printf("appends whoever wrote last: ZEPALogWriteRecord into wrapped logs, %d rounds of %d "
	       "appends a side\n",
	       rounds, turns);
	for (int s = 0; s < sizes && s < 3; s++) {
		const int limit = limits[s];
		if (!LayLogs(limit) || ZEPALogSetByClass(2, 1, 0x11800602, "first", "event", NULL, NULL) != 0) {
			fprintf(stderr, "event_log_bench: laying the logs of %d bytes failed\n", limit);
			return false;
		}
		Partner partner;
		if (!partner.Start())
			return false;
		std::vector<double> turnRatios, twoLogRatios;
		double aloneTotal = 0;
		bool ok = true;
		for (int r = 0; r < rounds && ok; r++) {
			double alone = 0, byTurns = 0, twoLogs = 0;
			for (int i = 0; i < turns && ok; i++)
				ok = TimedAppend(kLog, i, &alone) && partner.Turn('n');
			for (int i = 0; i < turns && ok; i++)
				ok = TimedAppend(kLog, i, &byTurns) && partner.Turn('a');
			const double partnerSeconds = partner.Report();
			ok = ok && partnerSeconds >= 0;
			byTurns += partnerSeconds;
			for (int i = 0; i < turns && ok; i++)
				ok = TimedAppend(i % 2 == 0 ? kLog : kSecond, i, &twoLogs) && partner.Turn('n');
			turnRatios.push_back(byTurns / 2 / alone);
			twoLogRatios.push_back(twoLogs / alone);
			aloneTotal += alone;
		}
		ok = partner.Stop() && ok;
		if (!ok) {
			fprintf(stderr, "event_log_bench: an append by turns failed at %d bytes\n", limit);
			return false;
		}
		printf("  %d KiB: one writer alone %.1f us an append\n", limit >> 10,
		       aloneTotal / rounds / turns * 1e6);
		PrintSpread("  two writers by turns / alone", turnRatios);
		PrintSpread("  one writer, two logs by turns / alone", twoLogRatios);
	}
	return true;
}

// The wall time of `writers` processes, started at once, each appending `each` events
// through ZEPALogSetByClass; -1 when one failed.
double AtOnce(int writers, int each)
{
	int go[2];
	if (pipe(go) != 0)
		return -1;
	std::vector<pid_t> pids;
	for (int w = 0; w < writers; w++) {
		pid_t pid = fork();
		if (pid == 0) {
			close(go[1]);
			char c;
			if (read(go[0], &c, 1) != 0)
				_exit(1);
			for (int i = 0; i < each; i++) {
				const std::string o = OldName(i), n = NewName(i);
				if (ZEPALogSetByClass(2, 1, 0x11800602, o.c_str(), n.c_str(), NULL, NULL) != 0)
					_exit(1);
			}
			_exit(0);
		}
		if (pid > 0)
			pids.push_back(pid);
	}
	close(go[0]);
	auto t0 = std::chrono::steady_clock::now();
	close(go[1]);
	bool ok = pids.size() == static_cast<size_t>(writers);
	for (pid_t pid : pids) {
		int status = -1;
		ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
	}
	return ok ? bench::Seconds(t0) : -1;
}

// Four processes appending to one log at once against one process alone, the same
// appends in all, by turns in ROUNDS rounds, into the system log wrapped at 64 KiB.
bool FourAtOnce(int rounds, int appends)
{
	const int each = std::max(1, appends / 4);
	if (!LayLogs(64 << 10))
		return false;
	std::vector<double> ratios;
	double aloneTotal = 0, fourTotal = 0;
	for (int r = 0; r < rounds; r++) {
		const double alone = AtOnce(1, 4 * each), four = AtOnce(4, each);
		if (alone < 0 || four < 0) {
			fprintf(stderr, "event_log_bench: a writer at once failed\n");
			return false;
		}
		ratios.push_back(alone / four);
		aloneTotal += alone;
		fourTotal += four;
	}
	printf("four writers at once: ZEPALogSetByClass, %d appends in all (%d each), %d rounds\n",
	       4 * each, each, rounds);
	printf("  one writer alone: %.0f appends/s; four at once: %.0f appends/s in all\n",
	       4.0 * each * rounds / aloneTotal, 4.0 * each * rounds / fourTotal);
	PrintSpread("appends/s four at once / alone", ratios);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	if (!bench::InSandbox(argv[0]))
		return 2;
	int rounds = 20, records = 100000, turns = 1000, sizes = 3;
	if (!bench::ParseArgs(argc, argv, &rounds,
	                      {{"--records", &records}, {"--turns", &turns}, {"--log-sizes", &sizes}}))
		return 2;
	rounds = std::min(rounds, records);
	testkit::MakeDirs("/var/log");
	// The web interface names its user; without it every event looks the user up.
	setenv("USERNAME", "admin", 1);
	// The default configuration: the first event writes it.
	if (ZEPALogSetByClass(2, 1, 0x11800602, "first", "event", NULL, NULL) != 0) {
		fprintf(stderr, "event_log_bench: first event failed\n");
		return 1;
	}
	if (!Race("ZEPALogSetByClass", records, rounds, true) ||
	    !Race("ZEPALogWriteRecord", records, rounds, false))
		return 1;
	int fd = open(kLog, O_RDONLY | O_CLOEXEC);
	printf("log size: %d bytes (limit %d)\n", fd < 0 ? -1 : ZEPALogSeekEnd(fd), kLimit);
	if (fd >= 0)
		close(fd);
	// Before the logs of up to 16 MiB are laid out for the appends by turns.
	printf("peak resident memory: %ld KiB\n", bench::HighWaterKiB());
	if (!Turns(rounds, turns, sizes) || !FourAtOnce(rounds, records / 2))
		return 1;
	return 0;
}

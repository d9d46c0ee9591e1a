// Event-log appends: 100,000 system events (or --records N) through ZEPALogSetByClass
// into a log of the default size (the ring wraps many times), against the bare cost of
// the same appends: open, flock, pwrite of the same record bytes at the same offsets,
// unlock, close. A third side, the floor, adds to the bare appends the calls that an
// append into the ring cannot skip (see Floor). The three run by turns in ROUNDS rounds
// of equal share; each round's ratios are kept, and their medians are printed with the
// middle half and the range, then the records per second of each and the peak resident
// memory.
// ZEPALogWriteRecord (the append without the configuration's stat) is timed the same way.
//   event_log_bench [ROUNDS] [--records N]
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

} // namespace

int main(int argc, char **argv)
{
	if (!bench::InSandbox(argv[0]))
		return 2;
	int rounds = 20, records = 100000;
	if (!bench::ParseArgs(argc, argv, &rounds, {{"--records", &records}}))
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
	printf("peak resident memory: %ld KiB\n", bench::HighWaterKiB());
	return 0;
}

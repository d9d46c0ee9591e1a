/*
 * Shared helpers for the benchmarks: a sandbox check made before anything is written, a parser for
 * a round count and named positive counts, elapsed steady-clock seconds, median and interpolated
 * quantile of a copied vector, and the kernel's resident high-water mark read from /proc.
 */
#include "bench_common.h"

#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>

#include <algorithm>

namespace bench {

bool InSandbox(const char *argv0)
{
	struct statfs st;
	const char *marker = getenv("ZEPA_SANDBOX");
	// Both must hold: ZEPA_SANDBOX set to exactly 1 and /etc on a tmpfs.
	if (!marker || strcmp(marker, "1") != 0 || statfs("/etc", &st) != 0 || st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "%s: refusing to run outside the test sandbox (scripts/bench)\n", argv0);
		return false;
	}
	return true;
}

namespace {

bool Positive(const char *text, int *value)
{
	char *end;
	long v = strtol(text, &end, 10);
	// Rejects empty text, trailing characters, zero, negatives and values above a billion, so the
	// cast to int cannot overflow.
	if (end == text || *end || v <= 0 || v > 1000000000)
		return false;
	*value = static_cast<int>(v);
	return true;
}

} // namespace

bool ParseArgs(int argc, char **argv, int *rounds, std::initializer_list<Count> counts)
{
	for (int i = 1; i < argc; i++) {
		bool ok = false;
		for (const Count &c : counts) {
			if (strcmp(argv[i], c.first) == 0) {
				// A named count takes the next argument as its value; a missing or bad value fails
				// the whole parse.
				ok = i + 1 < argc && Positive(argv[++i], c.second);
				break;
			}
		}
		// A bare argument is the round count when rounds is wanted; a second one overwrites the
		// first.
		if (!ok && argv[i][0] != '-' && rounds)
			ok = Positive(argv[i], rounds);
		if (!ok) {
			std::string usage = std::string("usage: ") + argv[0] + (rounds ? " [ROUNDS]" : "");
			for (const Count &c : counts)
				usage += std::string(" [") + c.first + " N]";
			fprintf(stderr, "%s\n", usage.c_str());
			return false;
		}
	}
	return true;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Quantile(std::vector<double> v, double q)
{
	std::sort(v.begin(), v.end());
	// For example, q = 0.5 over four sorted values gives at = 1.5, so the result is v[1] + 0.5 *
	// (v[2] - v[1]).
	double at = q * (v.size() - 1);
	size_t lo = (size_t)at;
	return lo + 1 < v.size() ? v[lo] + (at - lo) * (v[lo + 1] - v[lo]) : v[lo];
}

long HighWaterKiB(const std::string &pid)
{
	FILE *in = fopen(("/proc/" + pid + "/status").c_str(), "r");
	long kib = 0;
	char line[256];
	while (in && fgets(line, sizeof line, in)) {
		// The scan stops at the first VmHWM line; an unreadable file or no such line leaves 0.
		if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
			break;
	}
	if (in)
		fclose(in);
	return kib;
}

} // namespace bench

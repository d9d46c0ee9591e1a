// What every benchmark shares: the refusal to run outside the sandbox, timing, the
// median and quantiles of a round's figures, and the peak resident memory.
#ifndef ZEPA_BENCH_COMMON_H
#define ZEPA_BENCH_COMMON_H

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// False (with a message) unless the sandbox's tmpfs /etc is what the library would write.
bool InSandbox(const char *argv0);

// The command line: ROUNDS (when rounds is given) and named counts ("--users N"), each
// a positive number, in any order; the values keep their defaults unless given. False,
// with the usage printed, on anything else.
using Count = std::pair<const char *, int *>;
bool ParseArgs(int argc, char **argv, int *rounds, std::initializer_list<Count> counts);

double Seconds(std::chrono::steady_clock::time_point since);

double Median(std::vector<double> v);
// The value below which a share q of the values lies (linear between neighbours).
double Quantile(std::vector<double> v, double q);

// VmHWM of a process ("self" or a pid), in KiB; 0 when it cannot be read.
long HighWaterKiB(const std::string &pid = "self");

} // namespace bench

#endif

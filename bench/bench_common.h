// What every benchmark shares: the refusal to run outside the sandbox, timing, the
// median and quantiles of a round's figures, and the peak resident memory.
#ifndef ZEPA_BENCH_COMMON_H
#define ZEPA_BENCH_COMMON_H

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// False (with a message) unless the sandbox's tmpfs /etc is what the library would write.
bool InSandbox(const char *argv0);

double Seconds(std::chrono::steady_clock::time_point since);

double Median(std::vector<double> v);
// The value below which a share q of the values lies (linear between neighbours).
double Quantile(std::vector<double> v, double q);

// VmHWM of a process ("self" or a pid), in KiB; 0 when it cannot be read.
long HighWaterKiB(const std::string &pid = "self");

} // namespace bench

#endif

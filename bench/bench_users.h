// What the user benchmarks share: the refusal to run outside the sandbox, a box of
// numbered users laid out as text files, timing and the peak resident memory.
#ifndef ZEPA_BENCH_USERS_H
#define ZEPA_BENCH_USERS_H

#include <chrono>
#include <string>

namespace bench {

// False (with a message) unless the sandbox's tmpfs /etc is what the library would write.
bool InSandbox(const char *argv0);

// "user" and the number: the name of the i-th laid-out user.
std::string UserName(int i);

// The account text files of a box holding users user0.. with uids from 1026, MD5-crypt
// shadow lines and SMB hashes; misc lines only when asked for. Extra files (group,
// nsswitch.conf, ...) are the caller's.
struct UserLayout {
	int users = 10000;
	bool miscLines = true;
	const char *workgroup = "ZEPA";
};
void LayUsers(const UserLayout &layout);

double Seconds(std::chrono::steady_clock::time_point since);

// VmHWM of this process, in KiB.
long HighWaterKiB();

} // namespace bench

#endif

// What the user benchmarks share: a box of numbered users laid out as text files.
#ifndef ZEPA_BENCH_USERS_H
#define ZEPA_BENCH_USERS_H

#include <string>

#include "bench_common.h"

namespace bench {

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

} // namespace bench

#endif

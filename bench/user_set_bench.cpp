// User changes at 10,000 users (or --users N, at most 18,000): one more user through ZEPAUserSet against shadow-utils'
// useradd plus chpasswd doing the same (the medians of alternating rounds, and the spread
// of their ratio), and 100 users in one ZEPAUserSetMulti against 100 ZEPAUserSet calls.
// Prints the times, their ratios and the peak resident memory.
//   user_set_bench [--users N]
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "account_fixture.h"
#include "bench_users.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_user.h"

namespace {

// The laid-out users take the uids from 1026 up; the ones added here start at 20000.
constexpr int kMaxUsers = 18000;
constexpr int kRounds = 15;
constexpr int kBatch = 100;

// The users of the box fill the range of chosen uids: each gets its own.
struct User : testkit::accounts::UserRecord {
	User(std::string n, int uid) : UserRecord(std::move(n), "Pw-123456", uid, 100, "") {}
};

} // namespace

int main(int argc, char **argv)
{
	if (!bench::InSandbox(argv[0]))
		return 2;
	int users = 10000;
	if (!bench::ParseArgs(argc, argv, nullptr, {{"--users", &users}}) || users > kMaxUsers)
		return 2;
	bench::LayUsers({users, false, "ZEPA"});
	testkit::WriteFile("/etc/group", "#$_@GID__INDEX@_$65536$\nusers:x:100:\nsmmsp:x:25:\n", 0644);
	testkit::WriteFile("/etc/gshadow", "users:!::\nsmmsp:!::\n", 0600);
	ZEPAUSER *first = nullptr;
	if (ZEPAUserGet("user0", &first) != 0) {
		fprintf(stderr, "user_set_bench: index build failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	ZEPAUserFree(first);

	// Rounds alternate between the two, so that a busy machine weighs on both alike.
	std::vector<double> ours, tools, ratios;
	for (int i = 0; i < kRounds; i++) {
		User u("extra" + std::to_string(i), 20000 + i);
		auto t0 = std::chrono::steady_clock::now();
		if (ZEPAUserSet(nullptr, &u.u) != 0) {
			fprintf(stderr, "user_set_bench: ZEPAUserSet failed (0x%04X)\n", MOLBErrorGet());
			return 1;
		}
		ours.push_back(bench::Seconds(t0));

		const std::string n = "tool" + std::to_string(i);
		const std::string cmd = "useradd -M -N -g 100 -u " + std::to_string(23000 + i) + " -s /bin/sh " + n +
		                        " 2>/dev/null && echo '" + n + ":Pw-123456' | chpasswd -c MD5";
		t0 = std::chrono::steady_clock::now();
		if (testkit::Shell(cmd) != 0) {
			fprintf(stderr, "user_set_bench: %s failed\n", cmd.c_str());
			return 1;
		}
		tools.push_back(bench::Seconds(t0));
		ratios.push_back(ours.back() / tools.back());
	}

	std::vector<User> batch;
	batch.reserve(kBatch);
	std::vector<ZEPAUSER *> records;
	std::vector<char *> olds(kBatch, nullptr);
	for (int i = 0; i < kBatch; i++) {
		batch.emplace_back("multi" + std::to_string(i), 21000 + i);
		records.push_back(&batch.back().u);
	}
	auto t0 = std::chrono::steady_clock::now();
	if (ZEPAUserSetMulti(olds.data(), records.data(), kBatch) != 0) {
		fprintf(stderr, "user_set_bench: ZEPAUserSetMulti failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	const double multi = bench::Seconds(t0);

	t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < kBatch; i++) {
		User u("single" + std::to_string(i), 22000 + i);
		if (ZEPAUserSet(nullptr, &u.u) != 0) {
			fprintf(stderr, "user_set_bench: ZEPAUserSet failed (0x%04X)\n", MOLBErrorGet());
			return 1;
		}
	}
	const double singles = bench::Seconds(t0);

	printf("users: %d\n", users);
	const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
	printf("rounds: %d (medians)\n", kRounds);
	printf("ZEPAUserSet of one more user: %.1f ms\n", bench::Median(ours) * 1e3);
	printf("useradd + chpasswd of one more user: %.1f ms\n", bench::Median(tools) * 1e3);
	printf("ZEPAUserSet / (useradd + chpasswd): %.2f (rounds %.2f to %.2f)\n", bench::Median(ratios), *lo, *hi);
	printf("%d users in one ZEPAUserSetMulti: %.1f ms\n", kBatch, multi * 1e3);
	printf("%d ZEPAUserSet calls: %.1f ms\n", kBatch, singles * 1e3);
	printf("%d calls / one batch: %.1f\n", kBatch, singles / multi);
	printf("peak resident memory: %ld KiB\n", bench::HighWaterKiB());
	return 0;
}

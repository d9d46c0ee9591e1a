/*
 * Checks the network helpers against real interfaces made with iproute2, tuntap and ethtool:
 * listing interfaces, reading and setting MTUs, reading speed and duplex, and storing "<name>_mtu"
 * keys in /etc/zepainfo.conf under a file lock. The helpers build the interfaces and read the
 * kernel's own view back through ip and /proc/net/dev, so results are compared with the kernel
 * rather than with the code under test. Array pre-fills output with a fixed pattern so a test can
 * tell which entries a call wrote. Tests also check the MOLB error state, the exact error lines
 * and, by a steady clock, whether a call paused.
 */
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "zepa_net.h"

// Every interface here lives in the sandbox's own network namespace.
namespace {

const char kConf[] = "/etc/zepainfo.conf";

// ASSERT_EQ in this void helper returns only from the helper, so the calling test goes on after a
// failed command; the failure message shows the whole command.
void Ip(const std::string &command)
{
	ASSERT_EQ(testkit::Shell(command), 0) << command;
}

// A veth pair, both ends up, so that both run.
void VethPair(const std::string &a, const std::string &b)
{
	// A veth end runs only while its peer is up too, so both ends are raised; the bond0/eth2 pair
	// in the listing test leaves one end down.
	Ip("ip link add " + a + " type veth peer name " + b + " && ip link set " + a +
	    " up && ip link set " + b + " up");
}

// A tap device reports the link speed it is given, which a veth cannot.
void TapAt(const std::string &name, const std::string &speed, const std::string &duplex)
{
	// autoneg off with an explicit speed and duplex makes the tap report those values, which the
	// speed and pause tests rely on.
	Ip("ip tuntap add dev " + name + " mode tap && ethtool -s " + name + " speed " + speed +
	    " duplex " + duplex + " autoneg off && ip link set " + name + " up");
}

// The MTU as iproute2 reports it.
int KernelMtu(const std::string &name)
{
	// Takes the first line of "ip -o link show", e.g. "4: eth0@eth1: <...> mtu 1400 qdisc ..."
	// gives 1400 from the digits after " mtu "; an unknown interface prints nothing, so the result
	// is -1, as when popen fails.
	FILE *p = popen(("ip -o link show " + name).c_str(), "r");
	char line[512] = "";
	if (p == nullptr)
		return -1;
	bool got = fgets(line, sizeof line, p) != nullptr;
	pclose(p);
	const char *mtu = got ? strstr(line, " mtu ") : nullptr;
	return mtu ? atoi(mtu + 5) : -1;
}

// Interface names in the order of /proc/net/dev.
std::vector<std::string> ProcNetDevNames()
{
	std::vector<std::string> names;
	std::string text = testkit::ReadFile("/proc/net/dev").value_or("");
	size_t pos = 0;
	// The first two lines are headers and are skipped by count; each later line gives the text
	// before its colon with leading blanks removed, e.g. "  eth0: 1234 ..." gives "eth0". A last
	// line without a newline is still read, and an unreadable file gives an empty list.
	for (int n = 0; pos < text.size(); n++) {
		size_t end = text.find('\n', pos);
		std::string line = text.substr(pos, end - pos);
		pos = end == std::string::npos ? text.size() : end + 1;
		size_t colon = line.find(':');
		if (n < 2 || colon == std::string::npos)
			continue;
		size_t begin = line.find_first_not_of(" \t");
		names.push_back(line.substr(begin, colon - begin));
	}
	return names;
}

std::vector<std::string> Names(const ZEPANETIFINFO *info, int count)
{
	std::vector<std::string> names;
	// count must not exceed the entries the call filled; each name is read up to its NUL.
	for (int i = 0; i < count; i++)
		names.emplace_back(info[i].szIfName);
	return names;
}

// An array whose every byte is known, to see what a call leaves alone.
struct Array {
	// Every byte is 0x5A and each szIPv4 holds "unset"; Untouched builds the same pattern in a
	// fresh struct and compares all bytes with memcmp, padding included, so any write to an entry
	// shows.
	ZEPANETIFINFO info[16];
	Array()
	{
		memset(info, 0x5a, sizeof info);
		for (auto &i : info)
			strcpy(i.szIPv4, "unset");
	}
	bool Untouched(int i) const
	{
		ZEPANETIFINFO fresh;
		memset(&fresh, 0x5a, sizeof fresh);
		strcpy(fresh.szIPv4, "unset");
		return memcmp(&info[i], &fresh, sizeof fresh) == 0;
	}
};

// A line at error level: head, the source line number, tail.
bool Logged(testkit::Syslog &log, const std::string &head, const std::string &tail)
{
	for (const auto &line : log.Lines()) {
		// Only error-level lines count; IsSourceMessage matches head and tail around the source
		// line number, so expectations do not depend on where the logging call sits.
		if ((line.priority & 7) == LOG_ERR && testkit::IsSourceMessage(line.message, head, tail))
			return true;
	}
	return false;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
	// A steady clock ignores wall-clock changes, which the 4.9-second and 4.0-second bounds rely
	// on.
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(NetInterfaceInfo, ListsTheUpInterfacesSortedWithTheirAddresses)
{
	VethPair("eth0", "eth1");
	Ip("ip link set eth0 address 00:11:32:0a:0b:0c && ip link set eth1 address "
	    "00:11:32:0d:0e:0f && ip addr add 192.168.10.20/24 dev eth0");
	// bond0 is up, but its peer is down: it does not run, and eth2 is not listed.
	Ip("ip link add bond0 type veth peer name eth2 && ip link set bond0 up");
	// /proc/net/dev order differs from the sorted result below; eth2 is down and lo is loopback,
	// so kind 2 returns the other three.
	ASSERT_EQ(ProcNetDevNames(), (std::vector<std::string>{"lo", "eth1", "eth0", "eth2", "bond0"}));

	Array a;
	ASSERT_EQ(ZEPANetGetInterfaceInfo(a.info, 8, 2), 3);
	EXPECT_EQ(Names(a.info, 3), (std::vector<std::string>{"bond0", "eth0", "eth1"}));

	const unsigned char mac0[6] = {0x00, 0x11, 0x32, 0x0a, 0x0b, 0x0c};
	const unsigned char mac1[6] = {0x00, 0x11, 0x32, 0x0d, 0x0e, 0x0f};
	// link is 0 for bond0, up but not running, and 2 for the running ends; flags carry the
	// kernel's IFF_ bits, so bond0 lacks IFF_RUNNING.
	EXPECT_EQ(a.info[0].link, 0);
	EXPECT_EQ(a.info[0].flags, IFF_UP | IFF_BROADCAST | IFF_MULTICAST);
	EXPECT_STREQ(a.info[0].szIPv4, "unset"); // no IPv4 address: left as it was
	EXPECT_EQ(a.info[1].link, 2);
	EXPECT_EQ(a.info[1].flags, IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST);
	EXPECT_EQ(memcmp(a.info[1].mac, mac0, 6), 0);
	EXPECT_STREQ(a.info[1].szIPv4, "192.168.10.20");
	EXPECT_EQ(a.info[2].link, 2);
	EXPECT_EQ(memcmp(a.info[2].mac, mac1, 6), 0);
	EXPECT_STREQ(a.info[2].szIPv4, "unset");
	for (int i = 3; i < 16; i++)
		EXPECT_TRUE(a.Untouched(i)) << i;

	// Counting only.
	EXPECT_EQ(ZEPANetGetInterfaceInfo(nullptr, 8, 2), 3);
	// A null array only counts, and max still caps it: 2 instead of 3.
	EXPECT_EQ(ZEPANetGetInterfaceInfo(nullptr, 2, 2), 2);
}

TEST(NetInterfaceInfo, KindsAndTheCount)
{
	VethPair("eth0", "eth1");
	// Loopback and point-to-point links are never listed, even when up.
	Ip("ip tuntap add dev tun0 mode tun && ip link set tun0 up");
	// With both veth ends up and running and the tun device never listed, kinds 1, 2, 3, 7 and -1
	// all return the same two names; only 0 and 4 are refused below.
	for (int kind : {1, 2, 3, 7, -1}) {
		SCOPED_TRACE(kind);
		Array a;
		EXPECT_EQ(ZEPANetGetInterfaceInfo(a.info, 8, kind), 2);
		EXPECT_EQ(Names(a.info, 2), (std::vector<std::string>{"eth0", "eth1"}));
	}
	// max 0 with no array returns 0, not an error.
	EXPECT_EQ(ZEPANetGetInterfaceInfo(nullptr, 0, 2), 0);

	// The count stops at max, in the order of /proc/net/dev (eth1 first here).
	Array a;
	// max 1 keeps the first qualifying interface in /proc/net/dev order, eth1, not eth0 which
	// sorts first: the cut comes before the sort.
	EXPECT_EQ(ZEPANetGetInterfaceInfo(a.info, 1, 2), 1);
	EXPECT_STREQ(a.info[0].szIfName, "eth1");
	EXPECT_TRUE(a.Untouched(1));

	struct Bad {
		int max, kind;
	} bad[] = {{8, 0}, {8, 4}, {-1, 2}};
	// Each bad max or kind gives -1 and MOLB_ERR_BAD_PARAM before anything is written, so entry 0
	// keeps its pattern.
	for (const auto &b : bad) {
		SCOPED_TRACE(testing::Message() << b.max << " " << b.kind);
		MOLBErrorSet(0);
		Array untouched;
		EXPECT_EQ(ZEPANetGetInterfaceInfo(untouched.info, b.max, b.kind), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_TRUE(untouched.Untouched(0));
	}
}

TEST(NetInterfaceInfo, FlagsAreSignExtended)
{
	VethPair("eth0", "eth1");
	// IFF_DYNAMIC is 0x8000, the top bit of a 16-bit value, so the stored flags come out negative;
	// the expectation casts the kernel bits to int16_t to match.
	Ip("ip link set eth0 dynamic on");
	Array a;
	ASSERT_EQ(ZEPANetGetInterfaceInfo(a.info, 8, 3), 2);
	EXPECT_STREQ(a.info[0].szIfName, "eth0");
	EXPECT_EQ(a.info[0].flags,
	          (int16_t)(IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST | IFF_DYNAMIC));
	EXPECT_LT(a.info[0].flags, 0);
}

// More interfaces than the 8 of an appliance: every line of /proc/net/dev is looked at,
// and the count still stops at max.
TEST(NetInterfaceInfo, EveryInterfaceIsLookedAt)
{
	// Five pairs plus lo make 11 lines; with max 16 all ten non-loopback names come back sorted
	// and entry 10 stays untouched.
	for (int i = 0; i < 5; i++)
		VethPair("eth" + std::to_string(2 * i), "eth" + std::to_string(2 * i + 1));
	std::vector<std::string> all = ProcNetDevNames();
	ASSERT_EQ(all.size(), 11u);

	Array a;
	ASSERT_EQ(ZEPANetGetInterfaceInfo(a.info, 16, 2), 10);
	std::vector<std::string> expected(all.begin() + 1, all.end()); // without lo
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(Names(a.info, 10), expected);
	EXPECT_TRUE(a.Untouched(10));

	Array first;
	ASSERT_EQ(ZEPANetGetInterfaceInfo(first.info, 8, 2), 8);
	// With max 8 the result is the first eight non-loopback names in /proc/net/dev order, sorted
	// afterwards; sorting before the cut would pick another eight.
	expected.assign(all.begin() + 1, all.begin() + 9);
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(Names(first.info, 8), expected);
	EXPECT_TRUE(first.Untouched(8));
}

TEST(NetMTUSetting, ReadsTheKernelsMTU)
{
	testkit::Syslog log;
	VethPair("eth0", "eth1");
	Ip("ip link set eth0 mtu 1400");
	// lo reports 65536; an unknown interface gives 0, not -1, and logs nothing; 15 characters is
	// the longest name that fits IFNAMSIZ with its NUL, so it is asked and simply not found.
	EXPECT_EQ(ZEPANetGetMTUSetting("eth0"), 1400);
	EXPECT_EQ(ZEPANetGetMTUSetting("lo"), 65536);
	EXPECT_EQ(ZEPANetGetMTUSetting("eth9"), 0);
	EXPECT_EQ(ZEPANetGetMTUSetting("abcdefghijklmno"), 0); // 15 characters: asked
	EXPECT_TRUE(log.Messages().empty());

	// A 16-character name would reach the kernel cut to 15 and name another interface.
	Ip("ip link add abcdefghijklmno type veth peer name eth3");
	// Each refusal returns -1, not the 0 of an unknown interface, and logs one error line, two in
	// all.
	EXPECT_EQ(ZEPANetGetMTUSetting("abcdefghijklmnop"), -1);
	EXPECT_EQ(ZEPANetGetMTUSetting("abcdefghijklmnopqrst"), -1);
	ASSERT_EQ(log.Lines().size(), 2u);
	EXPECT_TRUE(Logged(log, "net_get_mtu_setting:", " interface name is too long"));

	MOLBErrorSet(0);
	// A null name sets MOLB_ERR_BAD_PARAM.
	EXPECT_EQ(ZEPANetGetMTUSetting(nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST(NetSetMTUEth, AppliesADecimalText)
{
	VethPair("eth0", "eth1");
	EXPECT_EQ(ZEPANetSetMTUEth("9000", "eth0"), 0);
	EXPECT_EQ(KernelMtu("eth0"), 9000);
	// Leading zeros are accepted: "01500" sets 1500.
	EXPECT_EQ(ZEPANetSetMTUEth("01500", "eth0"), 0);
	EXPECT_EQ(KernelMtu("eth0"), 1500);

	// The kernel refuses: -1, the error state as it was.
	MOLBErrorSet(0x0A00);
	EXPECT_EQ(ZEPANetSetMTUEth("70000", "eth0"), -1);
	EXPECT_EQ(ZEPANetSetMTUEth("1500", "eth9"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0A00);

	// Only plain decimal digits that fit are accepted: empty text, letters, trailing characters, a
	// leading space, a sign, a newline or a value too large each give MOLB_ERR_BAD_PARAM, and the
	// final check shows the MTU still at 1500.
	const char *texts[] = {"", "abc", "1500abc", " 1500", "-1", "+1500", "1500\n",
	                       "99999999999"};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPANetSetMTUEth(text, "eth0"), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
	// A null text, a null name or a 16-character name is also a bad parameter.
	for (auto [mtu, name] : {std::pair<const char *, const char *>{nullptr, "eth0"},
	                         {"1400", nullptr}, {"1400", "eth0abcdefghijkl"}}) {
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPANetSetMTUEth(mtu, name), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
	EXPECT_EQ(KernelMtu("eth0"), 1500);
}

TEST(NetEthInfo, SpeedDuplexAndMTU)
{
	// Needs the ethtool ioctl, so it is skipped under the emulator.
	ZEPA_SKIP_UNDER_EMULATOR("SIOCETHTOOL");
	VethPair("eth0", "eth1");
	TapAt("eth2", "1000", "full");
	TapAt("eth3", "100", "half");
	TapAt("eth4", "10", "full");
	TapAt("eth5", "2500", "full");
	Ip("ip link set eth3 mtu 1400");
	// Only 10, 100 and 1000 Mb/s are reported; the veth's 10000 and the tap's 2500 come back as
	// -1. Duplex is 1 for full and 0 for half, and the MTU is filled in every case, lo's 65536
	// included.
	struct Case {
		const char *name;
		ZEPAETHINFO expected;
	} cases[] = {
		{"eth0", {-1, 1, 1500}}, // a veth runs at 10000 Mb/s
		{"eth2", {1000, 1, 1500}},
		{"eth3", {100, 0, 1400}},
		{"eth4", {10, 1, 1500}},
		{"eth5", {-1, 1, 1500}},
		// No ethtool support: speed and duplex stay as they were.
		{"lo", {77, 88, 65536}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Fields start at 77, 88 and 99 so any value the call leaves unwritten shows through.
		ZEPAETHINFO eth = {77, 88, 99};
		EXPECT_EQ(ZEPANetGetEthInfo(&eth, c.name), 0);
		EXPECT_EQ(eth.speed, c.expected.speed);
		EXPECT_EQ(eth.duplex, c.expected.duplex);
		EXPECT_EQ(eth.mtu, c.expected.mtu);
	}

	// Any other failure ends before the MTU is read.
	MOLBErrorSet(0x0A00);
	ZEPAETHINFO eth = {77, 88, 99};
	// eth9 does not exist: -1, the MTU still 99 and the error state still 0x0A00, so this failure
	// sets no error code.
	EXPECT_EQ(ZEPANetGetEthInfo(&eth, "eth9"), -1);
	EXPECT_EQ(eth.mtu, 99);
	EXPECT_EQ(MOLBErrorGet(), 0x0A00);
	// Null arguments and a 16-character name set MOLB_ERR_BAD_PARAM.
	EXPECT_EQ(ZEPANetGetEthInfo(nullptr, "eth0"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPANetGetEthInfo(&eth, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPANetGetEthInfo(&eth, "eth0abcdefghijkl"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(eth.mtu, 99);
}

TEST(NetConfSetMTUValue, StoresTheWholeKey)
{
	testkit::WriteFile(kConf, "# settings\nhostname=\"zepa\"\neth0_mtu=\"1500\"\n", 0640);
	// An existing key has its value replaced on its own line; a missing key is appended at the
	// end, and the other lines keep their place.
	EXPECT_EQ(ZEPANetConfSetMTUValue("9000", "eth0"), 0);
	EXPECT_EQ(ZEPANetConfSetMTUValue("4000", "bond0"), 0);
	// Names of 8 characters and more keep the whole "_mtu" as well.
	EXPECT_EQ(ZEPANetConfSetMTUValue("1500", "eth0abcd"), 0);
	EXPECT_EQ(ZEPANetConfSetMTUValue("1500", "abcdefghijklmno"), 0);
	EXPECT_EQ(testkit::ReadFile(kConf), "# settings\nhostname=\"zepa\"\neth0_mtu=\"9000\"\n"
	                                    "bond0_mtu=\"4000\"\neth0abcd_mtu=\"1500\"\n"
	                                    "abcdefghijklmno_mtu=\"1500\"\n");
	// The lock is released: another process can take it at once.
	EXPECT_EQ(testkit::Shell("flock -n -x /tmp/lock/lock_zepainfo true"), 0);
}

TEST(NetConfSetMTUValue, RefusesWhatWouldBreakTheFile)
{
	// Values must be non-empty decimal digits, and names may not hold '=', a newline, a space or a
	// quote, start with '#', be empty or exceed 15 characters; each case would add or break a
	// line, so both calls refuse it with MOLB_ERR_BAD_PARAM and the file stays as it was.
	const std::string before = "eth0_mtu=\"1500\"\nsupportraid=\"no\"\n";
	testkit::WriteFile(kConf, before);
	struct Case {
		const char *mtu, *name;
	} cases[] = {
		{"9000\"", "eth0"},
		{"9000\"\nsupportraid=\"yes", "eth0"},
		{"9000\n", "eth0"},
		{"", "eth0"},
		{"jumbo", "eth0"},
		{"9000", "eth0=x"},
		{"9000", "eth0\nsupportraid"},
		{"9000", "eth 0"},
		{"9000", "\"eth0"},
		{"9000", "#eth0"},
		{"9000", ""},
		{"9000", "eth0abcdefghijkl"},
		{nullptr, "eth0"},
		{"9000", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << (c.mtu ? c.mtu : "NULL") << " / "
		                                << (c.name ? c.name : "NULL"));
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPANetConfSetMTUValue(c.mtu, c.name), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPANetSetMTUValue(c.mtu, c.name), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
	EXPECT_EQ(testkit::ReadFile(kConf), before);
}

TEST(NetConfSetMTUValue, ALockHeldElsewhereIsWaitedForThenReported)
{
	testkit::Syslog log;
	testkit::WriteFile(kConf, "eth0_mtu=\"1500\"\n");
	testkit::MakeDirs("/tmp/lock");
	// The lock is held throughout; the call waits about five seconds, then gives up with
	// MOLB_ERR_LOCK, leaves the file unchanged and logs one line.
	testkit::HeldLock held("/tmp/lock/lock_zepainfo", true);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(ZEPANetConfSetMTUValue("9000", "eth0"), -1);
	EXPECT_GE(SecondsSince(start), 4.9);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOCK);
	EXPECT_EQ(testkit::ReadFile(kConf), "eth0_mtu=\"1500\"\n");
	ASSERT_EQ(log.Lines().size(), 1u);
	EXPECT_TRUE(Logged(log, "net_conf_set_mtu_value (", ") Failed to lock zepainfo(400)"));
}

TEST(NetConfSetMTUValue, AFailedWriteIsReported)
{
	testkit::Syslog log;
	// With a directory at the conf's path the rewrite fails with MOLB_ERR_OPEN, and the lock is
	// still released, as the flock check shows.
	testkit::MakeDirs(kConf); // a directory cannot be rewritten
	EXPECT_EQ(ZEPANetConfSetMTUValue("9000", "eth0"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	ASSERT_EQ(log.Lines().size(), 1u);
	EXPECT_TRUE(Logged(log, "net_conf_set_mtu_value (", ") Failed to set MTU value(900)"));
	EXPECT_EQ(testkit::Shell("flock -n -x /tmp/lock/lock_zepainfo true"), 0);
}

TEST(NetSetMTUValue, ALinkBelowGigabitOnlyGetsTheStoredKey)
{
	ZEPA_SKIP_UNDER_EMULATOR("SIOCETHTOOL");
	testkit::Syslog log;
	TapAt("eth0", "100", "full");
	VethPair("eth1", "eth2");
	testkit::WriteFile(kConf, "eth0_mtu=\"1500\"\n");
	auto start = std::chrono::steady_clock::now();
	// Below gigabit, and for loopback with no speed at all, only the key is stored: the kernel MTU
	// stays, the call returns 0 without pausing and nothing is logged.
	EXPECT_EQ(ZEPANetSetMTUValue("9000", "eth0"), 0);
	EXPECT_EQ(ZEPANetSetMTUValue("9000", "eth1"), 0); // 10000 Mb/s is no gigabit either
	// Loopback reports no speed at all.
	EXPECT_EQ(ZEPANetSetMTUValue("1500", "lo"), 0);
	EXPECT_LT(SecondsSince(start), 4.0); // no pause
	EXPECT_EQ(KernelMtu("eth0"), 1500);
	EXPECT_EQ(KernelMtu("eth1"), 1500);
	EXPECT_EQ(KernelMtu("lo"), 65536);
	EXPECT_EQ(testkit::ReadFile(kConf),
	          "eth0_mtu=\"9000\"\neth1_mtu=\"9000\"\nlo_mtu=\"1500\"\n");
	EXPECT_TRUE(log.Messages().empty());
}

TEST(NetSetMTUValue, AGigabitLinkTakesTheMTUAtOnceAndPauses)
{
	ZEPA_SKIP_UNDER_EMULATOR("SIOCETHTOOL");
	TapAt("eth0", "1000", "full");
	auto start = std::chrono::steady_clock::now();
	// On a 1000 Mb/s link the MTU is applied and the call then waits about five seconds.
	EXPECT_EQ(ZEPANetSetMTUValue("9000", "eth0"), 0);
	EXPECT_GE(SecondsSince(start), 4.9);
	EXPECT_EQ(KernelMtu("eth0"), 9000);
	EXPECT_EQ(testkit::ReadFile(kConf), "eth0_mtu=\"9000\"\n");
}

TEST(NetSetMTUValue, AFailedChangeStillStoresTheKey)
{
	ZEPA_SKIP_UNDER_EMULATOR("SIOCETHTOOL");
	testkit::Syslog log;
	TapAt("eth0", "1000", "full");
	MOLBErrorSet(0x0A00);
	auto start = std::chrono::steady_clock::now();
	// The kernel refuses 70000, yet the key is stored with that value and the pause still happens;
	// the line carries the error state the MTU call left, still the 0x0A00 set above.
	EXPECT_EQ(ZEPANetSetMTUValue("70000", "eth0"), -1); // more than the kernel takes
	EXPECT_GE(SecondsSince(start), 4.9);
	EXPECT_EQ(KernelMtu("eth0"), 1500);
	EXPECT_EQ(testkit::ReadFile(kConf), "eth0_mtu=\"70000\"\n");
	ASSERT_EQ(log.Lines().size(), 1u);
	EXPECT_TRUE(Logged(log, "net_set_mtu_value:", " Failed to ifconfig MTU Value(0x0A00)"));
}

TEST(NetSetMTUValue, AnInterfaceWithoutEthInfoStillStoresTheKey)
{
	testkit::Syslog log;
	MOLBErrorSet(0x0A00);
	// eth9 does not exist, so no speed can be read; the key is stored anyway and the line shows
	// the error state 0x0A00 as "A00".
	EXPECT_EQ(ZEPANetSetMTUValue("9000", "eth9"), -1);
	EXPECT_EQ(testkit::ReadFile(kConf), "eth9_mtu=\"9000\"\n");
	ASSERT_EQ(log.Lines().size(), 1u);
	EXPECT_TRUE(Logged(log, "net_set_mtu_value:", " Can not get EthInfo(A00)."));
}

TEST(NetSetMTUValue, AFailedStoreIsReported)
{
	ZEPA_SKIP_UNDER_EMULATOR("SIOCETHTOOL");
	testkit::Syslog log;
	VethPair("eth0", "eth1");
	testkit::MakeDirs("/tmp/lock");
	testkit::HeldLock held("/tmp/lock/lock_zepainfo", false);
	// The held lock makes the store fail: the conf is never created, and two lines are logged, the
	// store's own and the caller's carrying the store's error code.
	EXPECT_EQ(ZEPANetSetMTUValue("9000", "eth0"), -1);
	EXPECT_FALSE(testkit::Exists(kConf));
	auto messages = log.Messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_TRUE(Logged(log, "net_conf_set_mtu_value (", ") Failed to lock zepainfo(400)"));
	EXPECT_TRUE(
		Logged(log, "net_set_mtu_value:", " ZEPANetConfSetMTUValue failed. zepaerr=0x0400"));
}

} // namespace

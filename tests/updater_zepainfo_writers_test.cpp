// The device settings file "/etc/zepainfo.conf" beside its writers at once: the updater's
// key removals and the library's setters all hold its lock, so no key that a setter
// wrote with result 0 is lost to a removal that read the file before it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "molb_conf.h"
#include "molb_file.h"
#include "testkit.h"
#include "updater.h"
#include "zepa_net.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kInfo[] = "/etc/zepainfo.conf";

// Whether the file holds the line key="value".
bool Holds(const std::string &text, const std::string &key, const std::string &value)
{
	return ("\n" + text).find("\n" + key + "=\"" + value + "\"\n") != std::string::npos;
}

// A setter (ZEPAINFOSetKeyValue, then the MTU writer) writes 200 new keys one after
// another while the updater's removals (the MTU move, the USB backup migration moving
// its old keys) run again and again beside it; every key written with result 0 is there
// at the end.
TEST(ZepaInfoWriters, RemovalsBesideTheSettersLoseNothing)
{
	constexpr int kKeys = 200;
	WriteFile(kInfo, "hostname=\"box\"\n");
	// The migration's set stands already: it only moves the old keys and the schedule.
	WriteFile("/etc/zepalocalbkp.conf", "[MyBackupSet]\n\tdest_type=\"usbbkp\"\n", 0755);
	WriteFile("/etc/crontab", "");
	for (bool mtu : {false, true}) {
		SCOPED_TRACE(mtu ? "the MTU writer" : "ZEPAINFOSetKeyValue");
		int stop[2], ready[2];
		ASSERT_EQ(pipe(stop), 0);
		ASSERT_EQ(pipe(ready), 0);
		pid_t remover = fork();
		if (remover == 0) {
			close(stop[1]);
			close(ready[0]);
			fcntl(stop[0], F_SETFL, O_NONBLOCK);
			char c;
			for (int round = 0; read(stop[0], &c, 1) < 0; round++) {
				// what each removal finds to remove is laid as the setters write
				if (round % 2 == 0) {
					if (ZEPAINFOSetKeyValue("MTUValue", "9000") != 0)
						_exit(1);
					UPDTMoveMtuValue();
				} else {
					if (ZEPAINFOSetKeyValue("usbbkpid", "x") != 0)
						_exit(1);
					UpdateUSBBackupConfig();
				}
				if (round == 0 && write(ready[1], "r", 1) != 1)
					_exit(1);
			}
			_exit(0);
		}
		close(stop[0]);
		close(ready[1]);
		char c;
		ASSERT_EQ(read(ready[0], &c, 1), 1);
		close(ready[0]);
		for (int i = 0; i < kKeys; i++) {
			const std::string n = std::to_string(i);
			EXPECT_EQ(mtu ? ZEPANetConfSetMTUValue("1500", ("e" + n).c_str())
			              : ZEPAINFOSetKeyValue(("set_" + n).c_str(), "v"),
			          0);
		}
		close(stop[1]);
		int status = 0;
		ASSERT_EQ(waitpid(remover, &status, 0), remover);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		const std::string text = ReadFile(kInfo).value_or("");
		int lost = 0;
		for (int i = 0; i < kKeys; i++) {
			const std::string n = std::to_string(i);
			lost += !(mtu ? Holds(text, "e" + n + "_mtu", "1500") : Holds(text, "set_" + n, "v"));
		}
		EXPECT_EQ(lost, 0) << "of " << kKeys;
		EXPECT_TRUE(Holds(text, "hostname", "box"));
		EXPECT_TRUE(Holds(text, "eth0_mtu", "9000"));
	}
}

// Each removal waits for the file's lock: while another process holds it, the old keys
// stay; once it lets go, they go.
TEST(ZepaInfoWriters, RemovalsWaitForTheLock)
{
	WriteFile("/etc/zepalocalbkp.conf", "[MyBackupSet]\n\tdest_type=\"usbbkp\"\n", 0755);
	WriteFile("/etc/crontab", "");
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	const struct {
		const char *what, *key;
		void (*removal)();
	} rows[] = {{"the MTU move", "MTUValue", UPDTMoveMtuValue},
	            {"the USB backup migration", "usbbkpid", UpdateUSBBackupConfig}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		WriteFile(kInfo, std::string(r.key) + "=\"9000\"\nhostname=\"box\"\n");
		auto held = std::make_unique<testkit::HeldLock>("/tmp/lock/lock_zepainfo", true);
		pid_t pid = fork();
		if (pid == 0) {
			r.removal();
			_exit(0);
		}
		usleep(500000);
		EXPECT_TRUE(Holds(ReadFile(kInfo).value_or(""), r.key, "9000"));
		held.reset();
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_EQ(ReadFile(kInfo).value_or("").find(r.key), std::string::npos);
		EXPECT_TRUE(Holds(ReadFile(kInfo).value_or(""), "hostname", "box"));
	}
}

} // namespace

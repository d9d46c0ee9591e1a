// The demo's appliance of build 660 (scripts/demo-appliance: its users, shares, USB and
// network backups and schedules, eth0 at MTU 9000) with a package of build 800, as the
// whole-update tests lay it out; the tree of what an update may change, to compare two
// runs file by file; and the calls of a traced updater run, to kill it at one.
#ifndef ZEPA_TESTS_DEMO_APPLIANCE_H
#define ZEPA_TESTS_DEMO_APPLIANCE_H

#include <stddef.h>

#include <map>
#include <string>
#include <vector>

namespace testkit::demo {

// What the new flash's system says of itself once booted.
extern const char kBootedVersion[];

// A package folder: the images, the VERSION, the updater by whose path it is found.
void LayPackage(const std::string &dir, const std::string &version);
// The appliance of build 660, its old flash and the package of build 800 in
// testkit::updater::kPackageDir; what the sandbox bound in its folders stays.
void LayAppliance();

// path -> its kind, mode, owner and contents (a link's target), for every entry under
// the folders the update may change and the marker of a clean shutdown, and the flash
// with its partition windows.
using Tree = std::map<std::string, std::string>;
Tree Snapshot();
// Every path whose entry differs, with both sides (short ones whole).
void ExpectSameTree(const Tree &want, const Tree &got);

// One system call of a traced run: its name, which call of that name it is, its line.
struct Call {
	std::string name;
	size_t nth;
	std::string line;
};
// Every system call of one run of the updater at that path (its strings cut at
// stringSize), as strace's inject counts them; the run is to end with status.
std::vector<Call> Trace(const std::string &updater, int stringSize, int status = 0);
// The updater killed as it enters the call; false when the run reached its end instead.
bool Killed(const std::string &updater, const Call &c);

} // namespace testkit::demo

#endif

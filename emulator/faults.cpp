// The request log, the armed faults and the power cut: every device request is admitted
// here before the device model sees it.
#include "appliance.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace emu {

// One Appliance for the whole process, built on the first call; the FUSE handlers and the device
// models all reach the same state through it.
Appliance &State()
{
	static Appliance state;
	return state;
}

std::string ErrnoName(int err)
{
	const char *name = strerrorname_np(err);
	return name ? name : std::to_string(err);
}

// A number in any form strtol reads (5, 0x5, 05) counts only from 1 to 4095; anything else is
// looked up by symbolic name among codes 1 to 199. Zero means not recognised, also for an empty
// name.
int ErrnoByName(const std::string &name)
{
	char *end;
	long n = strtol(name.c_str(), &end, 0);
	if (!name.empty() && *end == '\0')
		return n > 0 && n < 4096 ? (int)n : 0;
	for (int e = 1; e < 200; e++) {
		const char *known = strerrorname_np(e);
		if (known && name == known)
			return e;
	}
	return 0;
}

// Tags the line Admit just logged with its outcome, e.g. "mtd0 read 0x00000000 512\n" becomes
// "mtd0 read 0x00000000 512 -> EIO\n", and returns the negative errno FUSE expects.
int Fail(int err)
{
	std::string &log = State().log;
	if (!log.empty() && log.back() == '\n')
		log.insert(log.size() - 1, " -> " + ErrnoName(err));
	return -err;
}

int Admit(const std::string &device, const std::string &request, const std::string &args)
{
	Appliance &a = State();
	a.log += device + " " + request + (args.empty() ? "" : " " + args) + "\n";
	// powerRequests counts the requests still allowed; a negative count never cuts. With 2, two
	// requests pass, and the third turns power off, so it and every later one get EIO.
	if (a.powerRequests == 0)
		a.powerOff = true;
	if (a.powerOff)
		return EIO;
	if (a.powerRequests > 0)
		a.powerRequests--;
	int err = 0;
	// Every matching rule counts the request, even after one has fired; the first to reach its nth
	// match sets the error. Corrupt rules are counted only by TakeCorrupt.
	for (Rule &r : a.rules) {
		if (r.corrupt || (r.device != "*" && r.device != device) || r.request != request)
			continue;
		if (++r.seen == r.nth && !err)
			err = r.err;
	}
	return err;
}

} // namespace emu

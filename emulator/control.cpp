// The control files under /run/emulator: the test describes the appliance in a few text
// lines and reads the state back in the same form.
//   mtd     "erasesize 0x20000", "mtdN START SIZE [DATALENGTH]", "locked START LENGTH"
//   md      "mdN level=1 raid_disks=2 size=KIB bytes=N sync=W0,W1,W2" (any field of
//           the kernel's array information by its name)
//   kernel  "flash_kind N" (call 401 answers N), "mtd_buffer free" (call 405 exists);
//           a missing line is a kernel without that call
//   faults  "fail DEV REQUEST NTH ERRNO", "corrupt DEV NTH", "powercut bytes|requests N"
//   log     one line per request; writing nothing clears it
#include "appliance.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

namespace emu {
namespace {

// Base 0 accepts "0x20000", a leading-zero octal, or decimal. A leading '-' is refused because
// strtoull would wrap it to a huge value. Overflow (ERANGE) and any trailing character also fail.
bool Number(const std::string &text, uint64_t &out)
{
	if (text.empty() || text[0] == '-')
		return false;
	char *end;
	errno = 0;
	out = strtoull(text.c_str(), &end, 0);
	return errno == 0 && *end == '\0';
}

bool Number32(const std::string &text, uint32_t &out)
{
	uint64_t v;
	// For example, "0x100000000" parses as 64-bit but is refused here.
	if (!Number(text, v) || v > UINT32_MAX)
		return false;
	out = (uint32_t)v;
	return true;
}

// The device number of "mtd3" or "md0", or -1.
int DeviceNumber(const std::string &word, const char *prefix, int count)
{
	size_t len = strlen(prefix);
	uint32_t n;
	// For example, "mtd3" gives 3. "mtd8" with a count of 8 gives -1, and a bare "mtd" fails
	// because its empty suffix does not parse.
	if (word.compare(0, len, prefix) != 0 || !Number32(word.substr(len), n) || n >= (uint32_t)count)
		return -1;
	return (int)n;
}

// Text from '#' on is dropped and blank lines are skipped, so every returned line has at least one
// field; the Apply functions read f[0] without checking.
std::vector<std::vector<std::string>> Lines(const std::string &text)
{
	std::vector<std::vector<std::string>> lines;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream words(line.substr(0, line.find('#')));
		std::vector<std::string> fields;
		for (std::string w; words >> w;)
			fields.push_back(w);
		if (!fields.empty())
			lines.push_back(fields);
	}
	return lines;
}

std::string Hex(uint64_t v)
{
	char buf[24];
	// The value is padded to at least eight upper-case hex digits, and Number reads it back.
	snprintf(buf, sizeof buf, "0x%08llX", (unsigned long long)v);
	return buf;
}

int ApplyMtd(const std::string &text)
{
	// Everything is built in a copy and stored only at the end, so any -EINVAL leaves the
	// appliance unchanged. Partitions and locks are replaced wholesale, but flash contents carry
	// over.
	Appliance next = State();
	next.mtd = {};
	next.locked.clear();
	std::vector<std::pair<uint64_t, uint64_t>> locks;
	uint64_t end = 0;
	for (const auto &f : Lines(text)) {
		uint32_t v[3] = {};
		if (f[0] == "erasesize" && f.size() == 2 && Number32(f[1], v[0]) && v[0] > 0) {
			next.eraseSize = v[0];
		} else if (f[0] == "locked" && f.size() == 3 && Number32(f[1], v[0]) && Number32(f[2], v[1])) {
			locks.emplace_back(v[0], v[1]);
		} else if (int n = DeviceNumber(f[0], "mtd", kMtdCount);
		           n >= 0 && (f.size() == 3 || f.size() == 4) && Number32(f[1], v[0]) &&
		           Number32(f[2], v[1]) && (f.size() == 3 || Number32(f[3], v[2]))) {
			next.mtd[n] = Partition{true, v[0], v[1], v[2]};
			end = std::max<uint64_t>(end, (uint64_t)v[0] + v[1]);
		} else {
			return -EINVAL;
		}
	}
	// The flash only grows, and new bytes are 0xFF like erased flash; a smaller layout keeps the
	// old bytes.
	if (next.flash.size() < end)
		next.flash.resize(end, 0xFF);
	// The block count rounds up: a flash of 0x50000 with erasesize 0x20000 gives 3 blocks.
	next.locked.assign((next.flash.size() + next.eraseSize - 1) / next.eraseSize, false);
	for (auto [start, len] : locks) {
		if (start + len > next.flash.size())
			return -EINVAL;
		// Every block the range touches is locked: start 0x10000 and length 0x20000 at erasesize
		// 0x20000 lock blocks 0 and 1. The len guard makes a zero length lock nothing and keeps
		// start+len-1 from wrapping when start is 0.
		for (uint64_t b = start / next.eraseSize; len && b <= (start + len - 1) / next.eraseSize; b++)
			next.locked[b] = true;
	}
	State() = std::move(next);
	return 0;
}

std::string RenderMtd()
{
	const Appliance &a = State();
	std::string out = "erasesize " + Hex(a.eraseSize) + "\n";
	for (int n = 0; n < kMtdCount; n++) {
		const Partition &p = a.mtd[n];
		if (p.present)
			out += "mtd" + std::to_string(n) + " " + Hex(p.start) + " " + Hex(p.size) +
			       (a.MSys() ? " " + Hex(p.dataLength) : "") + "\n";
	}
	// Each run of locked blocks becomes one line; b = e + 1 steps past the unlocked block that
	// ended the run.
	for (size_t b = 0; b < a.locked.size();) {
		size_t e = b;
		while (e < a.locked.size() && a.locked[e])
			e++;
		if (e > b)
			out += "locked " + Hex(b * a.eraseSize) + " " + Hex((e - b) * a.eraseSize) + "\n";
		b = e + 1;
	}
	return out;
}

// The same list drives parsing by name and rendering, so a rendered md line parses back into the
// same fields.
#define MD_FIELDS(X) X(major_version) X(minor_version) X(patch_version) X(ctime) X(level) \
	X(size) X(nr_disks) X(raid_disks) X(md_minor) X(not_persistent) X(utime) X(state) \
	X(active_disks) X(working_disks) X(failed_disks) X(spare_disks) X(layout) X(chunk_size)

bool SetMdField(mdu_array_info_t &info, const std::string &key, const std::string &value)
{
	char *end;
	errno = 0;
	long v = strtol(value.c_str(), &end, 0);
	if (value.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX)
		return false;
#define SET(field) if (key == #field) { info.field = (int)v; return true; }
	MD_FIELDS(SET)
#undef SET
	return false;
}

// Arrays not named in the text become absent. A second line for the same array merges onto the
// first, and later fields win. md_minor is set before the fields, so an explicit md_minor=
// overrides it.
int ApplyMd(const std::string &text)
{
	std::array<MdArray, kMdCount> md{};
	for (const auto &f : Lines(text)) {
		int n = DeviceNumber(f[0], "md", kMdCount);
		if (n < 0)
			return -EINVAL;
		MdArray &m = md[n];
		m.present = true;
		m.info.md_minor = n;
		for (size_t i = 1; i < f.size(); i++) {
			size_t eq = f[i].find('=');
			// A word without '=' gets an empty value, which every parser refuses.
			std::string key = f[i].substr(0, eq), value = eq == std::string::npos ? "" : f[i].substr(eq + 1);
			if (key == "bytes") {
				if (!Number(value, m.bytes))
					return -EINVAL;
			} else if (key == "sync") {
				std::istringstream words(value);
				std::string w;
				// Exactly three comma-separated values are read; anything after the third is
				// ignored.
				for (int k = 0; k < 3; k++) {
					if (!std::getline(words, w, ',') || !Number32(w, m.sync[k]))
						return -EINVAL;
				}
			} else if (!SetMdField(m.info, key, value)) {
				return -EINVAL;
			}
		}
	}
	State().md = md;
	return 0;
}

std::string RenderMd()
{
	std::string out;
	for (int n = 0; n < kMdCount; n++) {
		const MdArray &m = State().md[n];
		if (!m.present)
			continue;
		out += "md" + std::to_string(n);
#define SHOW(field) out += " " #field "=" + std::to_string(m.info.field);
		MD_FIELDS(SHOW)
#undef SHOW
		out += " bytes=" + std::to_string(m.bytes) + " sync=" + std::to_string(m.sync[0]) + "," +
		       std::to_string(m.sync[1]) + "," + std::to_string(m.sync[2]) + "\n";
	}
	return out;
}

int ApplyKernel(const std::string &text)
{
	Appliance &a = State();
	// Parsed into locals and committed only once every line is valid; a missing line turns that
	// call off, and for a repeated line the last one wins.
	bool hasKind = false, hasBuffer = false, held = false;
	uint32_t kind = 0;
	for (const auto &f : Lines(text)) {
		if (f[0] == "flash_kind" && f.size() == 2 && Number32(f[1], kind))
			hasKind = true;
		else if (f[0] == "mtd_buffer" && f.size() == 2 && (f[1] == "free" || f[1] == "allocated"))
			hasBuffer = true, held = f[1] == "allocated";
		else
			return -EINVAL;
	}
	a.hasFlashKind = hasKind;
	a.flashKind = kind;
	a.hasMtdBuffer = hasBuffer;
	a.mtdBufferHeld = held;
	return 0;
}

std::string RenderKernel()
{
	const Appliance &a = State();
	std::string out;
	if (a.hasFlashKind)
		out += "flash_kind " + std::to_string(a.flashKind) + "\n";
	if (a.hasMtdBuffer)
		out += std::string("mtd_buffer ") + (a.mtdBufferHeld ? "allocated" : "free") + "\n";
	return out;
}

int ApplyFaults(const std::string &text)
{
	std::vector<Rule> rules;
	long bytes = -1, requests = -1;
	for (const auto &f : Lines(text)) {
		uint64_t n;
		Rule r;
		// nth must be 1..UINT32_MAX, and an errno name that ErrnoByName maps to 0 is refused.
		if (f[0] == "fail" && f.size() == 5 && Number(f[3], n) && n > 0 && n <= UINT32_MAX &&
		    (r.err = ErrnoByName(f[4])) != 0) {
			r.device = f[1];
			r.request = f[2];
			r.nth = (unsigned)n;
		} else if (f[0] == "corrupt" && f.size() == 3 && Number(f[2], n) && n > 0 && n <= UINT32_MAX) {
			r.corrupt = true;
			r.device = f[1];
			r.request = "write";
			r.nth = (unsigned)n;
		} else if (f[0] == "powercut" && f.size() == 3 && Number(f[2], n) && n <= LONG_MAX &&
		           (f[1] == "bytes" || f[1] == "requests")) {
			(f[1] == "bytes" ? bytes : requests) = (long)n;
			// Power cuts are not rules, so they skip the push below; a count of 0 is allowed.
			continue;
		} else {
			return -EINVAL;
		}
		rules.push_back(r);
	}
	// All rules and both cuts are replaced, and power comes back on, even for empty text.
	Appliance &a = State();
	a.rules = rules;
	a.powerBytes = bytes;
	a.powerRequests = requests;
	a.powerOff = false;
	return 0;
}

std::string RenderFaults()
{
	const Appliance &a = State();
	std::string out;
	for (const Rule &r : a.rules) {
		if (r.seen >= r.nth)
			continue; // spent
		// The count shown is what remains: a rule with nth 3 that has seen 1 renders as 2. Writing
		// that line back arms it for the 2nd request from then on.
		out += r.corrupt ? "corrupt " + r.device + " " + std::to_string(r.nth - r.seen) + "\n"
		                 : "fail " + r.device + " " + r.request + " " + std::to_string(r.nth - r.seen) +
		                       " " + ErrnoName(r.err) + "\n";
	}
	if (a.powerBytes >= 0 && !a.powerOff)
		out += "powercut bytes " + std::to_string(a.powerBytes) + "\n";
	if (a.powerRequests >= 0 && !a.powerOff)
		out += "powercut requests " + std::to_string(a.powerRequests) + "\n";
	if (a.powerOff)
		out += "power off\n";
	return out;
}

} // namespace

int ControlApply(const std::string &name, const std::string &text)
{
	if (name == "mtd")
		return ApplyMtd(text);
	if (name == "md")
		return ApplyMd(text);
	if (name == "kernel")
		return ApplyKernel(text);
	if (name == "faults")
		return ApplyFaults(text);
	// Only empty text is accepted here, and it clears the log.
	if (name == "log") {
		if (!text.empty())
			return -EINVAL;
		State().log.clear();
		return 0;
	}
	return -EINVAL;
}

std::string ControlRender(const std::string &name)
{
	if (name == "mtd")
		return RenderMtd();
	if (name == "md")
		return RenderMd();
	if (name == "kernel")
		return RenderKernel();
	if (name == "faults")
		return RenderFaults();
	if (name == "log")
		return State().log;
	// An unknown name reads as empty.
	return "";
}

} // namespace emu

// The emulated appliance: what the product sees of its boot flash, its md arrays and its
// vendor kernel calls. One whole-flash image is the truth; every /dev/mtdN is a window
// onto a range of it. The FUSE glue (emulator.cpp) turns file operations into the
// requests below; the test sets the state and reads it back through the control files.
#ifndef ZEPA_EMULATOR_APPLIANCE_H
#define ZEPA_EMULATOR_APPLIANCE_H

#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace emu {

constexpr int kMtdCount = 8;
constexpr int kMdCount = 10;
constexpr uint32_t kMSysUnit = 16384;

struct Partition {
	bool present = false;
	uint32_t start = 0;
	uint32_t size = 0;
	uint32_t dataLength = 0; // MSys: bytes of image data, as its driver reports them
};

struct MdArray {
	bool present = false; // an absent array answers ENODEV, as an md node without one
	mdu_array_info_t info{};
	uint64_t bytes = 0;
	uint32_t sync[3] = {};
};

// A fault the test arms: the nth request of a kind on a device from now on fails with
// err ("fail"), or the nth write stores a changed byte ("corrupt").
struct Rule {
	bool corrupt = false;
	std::string device; // "mtd3", "md0", "kernel" or "*"
	std::string request; // "write", "MEMERASE", "401"...
	unsigned nth = 0;
	unsigned seen = 0;
	int err = 0;
};

struct Appliance {
	std::vector<uint8_t> flash;
	uint32_t eraseSize = 0x20000;
	std::array<Partition, kMtdCount> mtd{};
	std::vector<bool> locked; // per erase block of the whole flash
	std::array<MdArray, kMdCount> md{};
	// Vendor kernel calls: absent means a kernel without the call (ENOSYS).
	bool hasFlashKind = false;
	uint32_t flashKind = 0; // bit 0: MSys flash
	bool hasMtdBuffer = false;
	bool mtdBufferHeld = false;
	uint32_t msysUnits = 0; // units of the last MSys format
	std::vector<Rule> rules;
	long powerBytes = -1; // bytes still stored before the power goes; -1: no cut armed
	long powerRequests = -1;
	bool powerOff = false;
	std::string log;

	bool MSys() const { return hasFlashKind && (flashKind & 1); }
};

Appliance &State();

// Every device request passes here first: it is logged, and the answer is the errno of
// a power cut or an armed fault, or 0 to go on.
int Admit(const std::string &device, const std::string &request, const std::string &args = "");
// Appends " -> ENAME" to the request's log line when it failed later on.
int Fail(int err);
std::string ErrnoName(int err);
int ErrnoByName(const std::string &name);

// MTD devices (n is 0..7). Results: bytes or 0, or -errno.
int MtdOpen(int n, int flags);
void MtdClose(int n);
long MtdRead(int n, char *buf, size_t len, off_t off);
long MtdWrite(int n, const char *buf, size_t len, off_t off);
int MtdIoctl(int n, unsigned cmd, void *data);
uint32_t MtdSize(int n);

// md devices (n is 0..9).
int MdIoctl(int n, unsigned cmd, void *data);

// The kernel node: vendor calls 401 and 405.
int KernelIoctl(unsigned cmd, void *data);

// Control files: text the test writes is applied when the file is closed (0 or -errno);
// reading renders the current state.
int ControlApply(const std::string &name, const std::string &text);
std::string ControlRender(const std::string &name);

} // namespace emu

#endif

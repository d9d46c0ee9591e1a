// md arrays as the kernel answers for them, from the test's description, and the
// vendor kernel calls of the emulated build.
#include "appliance.h"
#include "../platform/platform_requests.h"

#include <errno.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>

namespace emu {

// The appliance kernel's sync-status request: three u32 words.
constexpr unsigned kMdSyncStatus = 0x800C0960;

int MdIoctl(int n, unsigned cmd, void *data)
{
	const MdArray &md = State().md[n];
	std::string device = "md" + std::to_string(n);
	const char *name = cmd == GET_ARRAY_INFO ? "GET_ARRAY_INFO"
	                   : cmd == BLKGETSIZE64 ? "BLKGETSIZE64"
	                   : cmd == kMdSyncStatus ? "SYNC_STATUS" : nullptr;
	char other[32];
	snprintf(other, sizeof other, "ioctl 0x%08X", cmd);
	if (int err = Admit(device, name ? name : other))
		return Fail(err);
	if (!name)
		return Fail(ENOTTY);
	// An md node without a running array has no array information and no size.
	if (!md.present && cmd == BLKGETSIZE64) {
		memset(data, 0, sizeof(uint64_t));
		return 0;
	}
	if (!md.present)
		return Fail(ENODEV);
	if (cmd == GET_ARRAY_INFO)
		memcpy(data, &md.info, sizeof md.info);
	else if (cmd == BLKGETSIZE64)
		memcpy(data, &md.bytes, sizeof md.bytes);
	else
		memcpy(data, md.sync, sizeof md.sync);
	return 0;
}

int KernelIoctl(unsigned cmd, void *data)
{
	Appliance &a = State();
	if (cmd == EMU_KCALL_FLASH_KIND) {
		if (int err = Admit("kernel", "401"))
			return Fail(err);
		if (!a.hasFlashKind)
			return Fail(ENOSYS);
		memcpy(data, &a.flashKind, sizeof a.flashKind);
		return 0;
	}
	if (cmd == EMU_KCALL_MTD_BUFFER) {
		int32_t arg;
		memcpy(&arg, data, sizeof arg);
		if (int err = Admit("kernel", "405", std::to_string(arg)))
			return Fail(err);
		if (!a.hasMtdBuffer)
			return Fail(ENOSYS);
		if (arg != 0 && arg != 1)
			return Fail(EINVAL);
		a.mtdBufferHeld = arg == 1;
		return 0;
	}
	return Fail(ENOTTY);
}

} // namespace emu

#include <mtd/mtd-user.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "mtd.h"
#include "patch_private.h"

namespace {

constexpr const char *kFunc = "UPDTFlashMatchesBackup";

// The partition's device has the size of its copy and holds the copy's bytes.
bool Holds(const FISENTRY &e, const std::string &device)
{
	mtd_info_user info{};
	return UPDTBackupIsWhole(kFunc, e) &&
	       ZEPAMTDGetDeviceInfo(device.c_str(), &info, sizeof info) == 0 && info.size == e.size &&
	       UPDTTransferFile(kFunc, UPDTBackupCopy(UPDTEntryName(e)).c_str(), device.c_str(), e.size,
	                        8192, true, false) == 0;
}

} // namespace

int UPDTFlashMatchesBackup(int msys)
{
	std::vector<FISENTRY> old;
	int state = UPDTReadBackupRecord(&old);
	if (state != UPDT_BACKUP_COMPLETE && state != UPDT_BACKUP_WRITTEN)
		return 0;
	if (msys) {
		FISENTRY now[8] = {};
		if (old.size() != 8 || UPDTMSysGetPartitionInfo(now) != 8)
			return 0;
		for (int i = 0; i < 8; i++) {
			if (now[i].size != old[i].size || !Holds(old[i], "/dev/mtd" + std::to_string(i)))
				return 0;
		}
		return 1;
	}
	// The directory's own copy is among them: its entries are compared byte for byte.
	for (const FISENTRY &e : old) {
		const char *device = SzUPDTGetDeviceByName(UPDTEntryName(e).c_str());
		if (!device || !Holds(e, device))
			return 0;
	}
	return 1;
}

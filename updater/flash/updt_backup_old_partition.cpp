#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "holders.h"
#include "mtd.h"
#include "mtd_private.h"
#include "patch_private.h"
#include "updater.h"

int UPDTBackupOldPartition(const FISENTRY *entries, int n)
{
	if (!entries || n <= 0)
		return UPDTFail("%s(%d): parameter error ", __func__, __LINE__);
	// Without its record the old backup no longer speaks for the flash: the caller has
	// made sure the flash is whole, and nothing is written until the new one is complete.
	if (!UPDTRemoveFile(__func__, UPDTBackupRecordPath()))
		return -1;
	char cmd[256];
	std::string dir = UPDTShellQuote(UPDTBackupDir());
	if (!UPDTFormatCommand(cmd, sizeof cmd, __func__, "/bin/rm -rf %s; /bin/mkdir -p %s", dir.c_str(),
	                       dir.c_str()))
		return -1;
	syslog(LOG_ERR, "szCmd=[%s]", cmd);
	if (UPDTExecute(cmd) < 0)
		return -1;

	for (int i = 0; i < n; i++) {
		std::string name = UPDTEntryName(entries[i]);
		const char *device = SzUPDTGetDeviceByName(name.c_str());
		if (!device)
			return UPDTFail("%s(%d): fail to get device path", __func__, __LINE__);
		std::string copy = UPDTBackupCopy(name);
		if (!UPDTFormatCommand(cmd, sizeof cmd, __func__, "/bin/dd if=%s of=%s bs=16384",
		                       UPDTShellQuote(device).c_str(), UPDTShellQuote(copy).c_str()))
			return -1;
		syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd);
		if (UPDTExecute(cmd) < 0)
			return -1;
		// The copy is the only way back once the partition is erased: it must be whole,
		// and on the volume before a power cut can come.
		mtd_info_user info{};
		struct stat st;
		molb::Fd saved(open(copy.c_str(), O_RDONLY));
		if (ZEPAMTDGetDeviceInfo(device, &info, sizeof info) < 0 || saved.get() < 0 ||
		    fstat(saved.get(), &st) < 0 || (uint64_t)st.st_size != info.size ||
		    fsync(saved.get()) < 0) {
			return UPDTFail("%s(%d): backup of %s is incomplete", __func__, __LINE__, device);
		}
		UPDTSetProgress('P', 30 + 5 * i);
	}
	molb::Fd folder(open(UPDTBackupDir().c_str(), O_RDONLY | O_DIRECTORY));
	if (folder.get() < 0 || fsync(folder.get()) < 0)
		return UPDTFail("%s(%d): backup folder cannot be synced", __func__, __LINE__);
	return UPDTRecordBackupComplete(__func__, entries, n) ? 0 : -1;
}

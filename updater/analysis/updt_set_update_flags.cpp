#include <string.h>

#include "molb_file.h"
#include "updater.h"
#include "zepa_net.h"

namespace {

// A migration flag and the installed build it is set up to.
struct Threshold {
	int UPDATEFLAGS::*flag;
	int build;
};

// Set when the installed build is at or below the build.
const Threshold kAtOrBelow[] = {
	{&UPDATEFLAGS::gRemoveRcAtalk, 107},
	{&UPDATEFLAGS::gRemovePapdConf, 210},
	{&UPDATEFLAGS::gAddFtpAccounts, 229},
	{&UPDATEFLAGS::gRemoveProfile, 250},
	{&UPDATEFLAGS::gRemoveJumboFrameScript, 251},
	{&UPDATEFLAGS::gFixMtuValue, 308},
	{&UPDATEFLAGS::gDropMediaServerDb, 620},
	{&UPDATEFLAGS::gDumpPgsqlDb, 537},
	{&UPDATEFLAGS::gEncodeRsyncdSecrets, 552},
	{&UPDATEFLAGS::gMoveUsbBackup, 681},
	{&UPDATEFLAGS::gChmodPhotoEaDir, 702},
	{&UPDATEFLAGS::gRewritePasswdHome, 770},
	{&UPDATEFLAGS::gCreateUserConf, 770},
	{&UPDATEFLAGS::gUpdateNetBackup, 770},
	{&UPDATEFLAGS::gResetLanguage, 826},
};

// Set when the installed build is below the build.
const Threshold kBelow[] = {
	{&UPDATEFLAGS::gLimitFtpPortRange, 660},
	{&UPDATEFLAGS::gRsyncdNoChroot, 484},
	{&UPDATEFLAGS::gMoveMtuValue, 548},
	{&UPDATEFLAGS::gAddAdminToSmmsp, 556},
	{&UPDATEFLAGS::gAddMailAccounts, 776},
	{&UPDATEFLAGS::gConvertCodepage, 808},
};

} // namespace

void UPDTSetUpdateFlags(int b)
{
	UPDATEFLAGS &f = gUpdateFlags;
	for (const Threshold &t : kAtOrBelow) {
		if (b <= t.build)
			f.*t.flag = 1;
	}
	for (const Threshold &t : kBelow) {
		if (b < t.build)
			f.*t.flag = 1;
	}
	if (b >= 401 && b <= 424)
		f.gPhotoDbUpdate |= 1;
	if (b >= 401 && b <= 481)
		f.gPhotoDbUpdate |= 2;
	if (b > 842)
		return;
	// A bonded device keeps the MTU of its first port only when its own is not yet set.
	ZEPANETIFINFO info[8] = {};
	char szMtu[16];
	if (ZEPANetGetInterfaceInfo(info, 8, 2) == 1 && strcmp(info[0].szIfName, "bond0") == 0 &&
	    MOLBFileGetKeyValue(SZF_ZEPA_INFO, "bond0_mtu", szMtu, sizeof szMtu, 0) == 0)
		f.gCopyBond0Mtu = 1;
}

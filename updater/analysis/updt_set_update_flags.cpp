#include <string.h>

#include "molb_file.h"
#include "updater.h"
#include "zepa_net.h"

void UPDTSetUpdateFlags(int b)
{
	UPDATEFLAGS &f = gUpdateFlags;
	if (b <= 107)
		f.gRemoveRcAtalk = 1;
	if (b <= 210)
		f.gRemovePapdConf = 1;
	if (b <= 229)
		f.gAddFtpAccounts = 1;
	if (b <= 250)
		f.gRemoveProfile = 1;
	if (b <= 251)
		f.gRemoveJumboFrameScript = 1;
	if (b <= 308)
		f.gFixMtuValue = 1;
	if (b < 660)
		f.gLimitFtpPortRange = 1;
	if (b >= 401 && b <= 424)
		f.gPhotoDbUpdate |= 1;
	if (b >= 401 && b <= 481)
		f.gPhotoDbUpdate |= 2;
	if (b <= 620)
		f.gDropMediaServerDb = 1;
	if (b <= 537)
		f.gDumpPgsqlDb = 1;
	if (b < 484)
		f.gRsyncdNoChroot = 1;
	if (b < 548)
		f.gMoveMtuValue = 1;
	if (b <= 552)
		f.gEncodeRsyncdSecrets = 1;
	if (b < 556)
		f.gAddAdminToSmmsp = 1;
	if (b <= 681)
		f.gMoveUsbBackup = 1;
	if (b <= 702)
		f.gChmodPhotoEaDir = 1;
	if (b <= 770) {
		f.gRewritePasswdHome = 1;
		f.gCreateUserConf = 1;
		f.gUpdateNetBackup = 1;
	}
	if (b < 776)
		f.gAddMailAccounts = 1;
	if (b < 808)
		f.gConvertCodepage = 1;
	if (b <= 826)
		f.gResetLanguage = 1;
	if (b > 842)
		return;
	// A bonded device keeps the MTU of its first port only when its own is not yet set.
	ZEPANETIFINFO info[8] = {};
	char szMtu[16];
	if (ZEPANetGetInterfaceInfo(info, 8, 2) == 1 && strcmp(info[0].szIfName, "bond0") == 0 &&
	    MOLBFileGetKeyValue(SZF_ZEPA_INFO, "bond0_mtu", szMtu, sizeof szMtu, 0) == 0)
		f.gCopyBond0Mtu = 1;
}

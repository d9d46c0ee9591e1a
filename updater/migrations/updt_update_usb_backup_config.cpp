#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>
#include <vector>

#include "file_lock_held.h"
#include "holders.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_list.h"
#include "molb_string.h"
#include "updater.h"
#include "zepa_backup.h"
#include "zepa_schedule.h"
#include "zepa_share.h"

namespace {

constexpr char kLocalBkpConf[] = ZEPA_LOCALBKP_CONF_FILE;
constexpr char kOldCmd[] = "/usr/zepa/bin/zepausbbkp";
constexpr char kSetName[] = "MyBackupSet";
constexpr int kShareBytes = 493;

void LogReadFailed(int line, const char *szFile, const char *szKey)
{
	syslog(LOG_ERR,
	       "%s:%d MOLBFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], zepaerr=[0x%04X]",
	       UPDT_SOURCE, line, szFile, szKey, MOLBErrorGet());
}

// Every internal share joined with "," into the buffer; false, logged, when they cannot
// be listed or joined. A listing that failed is no empty one: the set would back up no
// share while the old keys went, so the step stops there with its files as they were.
bool JoinInternalShares(molb::MallocPtr<char> &buf, int32_t &cbBuf)
{
	molb::HeldPtr<MOLBSZLIST, MOLBSzListFree> list(PslMOLBSzListAlloc(512));
	if (!list) {
		syslog(LOG_ERR, "%s:%d Out of memory!! size=[512]", UPDT_SOURCE, __LINE__);
		return false;
	}
	// This step comes before the configuration phase writes the user file that old
	// builds lack; the share index is built through the user index, which needs it.
	UPDTEnsureUserConf();
	MOLBSZLIST *pList = list.release();
	int32_t r = ZEPAShareEnum(&pList, SHARE_ENUM_INTERNAL);
	list.reset(pList);
	if (r < 0) {
		syslog(LOG_ERR, "%s:%d Fail to enum local shares!! zepaerr=[0x%04X]", UPDT_SOURCE,
		       __LINE__, MOLBErrorGet());
		return false;
	}
	std::vector<char *> items;
	for (int32_t i = 0; i < pList->cItems; i++)
		items.push_back(SzMOLBSzListGet(pList, i));
	char *p = buf.release();
	r = MOLBStrJoin(items.data(), (int32_t)items.size(), ",", &p, &cbBuf);
	buf.reset(p);
	if (r < 0) {
		syslog(LOG_ERR, "%s:%d MOLBStrJoin() failed!! zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
		       MOLBErrorGet());
		return false;
	}
	return true;
}

// The minute of the last USB backup from the time stamp that opens its id.
void LastBackupTime(const char *szId, char (&szTime)[17])
{
	int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
	sscanf(szId, "%04d%02d%02d%02d%02d%02d-", &year, &month, &day, &hour, &minute, &second);
	snprintf(szTime, sizeof szTime, "%04d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
}

// The old USB backup's schedule runs the new backup command. The old one goes only once
// the new one is written, so a failure never leaves the backup without a schedule.
void MoveSchedule()
{
	ZEPASCHEDULE schedule;
	memset(&schedule, 0, sizeof schedule);
	int r = ZEPAScheduleGet(kOldCmd, &schedule);
	if (r < 0) {
		syslog(LOG_ERR, "%s:%d Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]",
		       UPDT_SOURCE, __LINE__, kOldCmd, MOLBErrorGet());
		return;
	}
	if (r == 0)
		return;
	snprintf(schedule.szCommand, sizeof schedule.szCommand, "%s -a \"%s\"",
	         "/usr/zepa/bin/zepalocalbkp", kSetName);
	if (ZEPAScheduleSet(&schedule) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]",
		       UPDT_SOURCE, __LINE__, schedule.szCommand, MOLBErrorGet());
		return;
	}
	if (ZEPAScheduleRemove(kOldCmd) < 0)
		syslog(LOG_ERR, "%s:%d ZEPAScheduleRemove() failed!! szCmd=[%s], zepaerr=[0x%04X]",
		       UPDT_SOURCE, __LINE__, kOldCmd, MOLBErrorGet());
}

// How many local sets the file holds (-1: it cannot be read), and whether the one this
// step writes is among them.
int32_t LocalSets(bool *pOwn)
{
	void **pp = nullptr;
	int32_t n = ZEPABackupConfGetAll(&pp, BACKUP_TYPE_LOCALBKP);
	*pOwn = false;
	for (int32_t i = 0; i < n && !*pOwn; i++)
		*pOwn = strcmp(static_cast<ZEPALOCALBKPCONF *>(pp[i])->szName, kSetName) == 0;
	if (n > 0)
		ZEPABackupConfFreeAll(pp, n, BACKUP_TYPE_LOCALBKP);
	return n;
}

// By the exact key: the old deletion took the first line that held the name anywhere.
void RemoveOldKeys()
{
	for (const char *szKey : {"usbbkpshares", "usbbkpid", "usbbkpresult"}) {
		char szValue[2];
		if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, szKey, szValue, sizeof szValue, 0) == 0)
			continue; // gone already
		molb::FileLockHeld lock;
		if (lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0 ||
		    MOLBFileRemoveKey(SZF_ZEPA_INFO, szKey) < 0)
			syslog(LOG_ERR, "%s:%d File to remove the line [%s]!! szFile=[%s],  zepaerr=[0x%04X]",
			       UPDT_SOURCE, __LINE__, szKey, SZF_ZEPA_INFO, MOLBErrorGet());
	}
}

} // namespace

void UpdateUSBBackupConfig(void)
{
	struct stat st;
	bool own = false;
	// A file without a set is the one an older run made and was cut off before it
	// wrote the set into it: the step is still to be done.
	if (stat(kLocalBkpConf, &st) == 0 && LocalSets(&own) != 0) {
		// A run cut off after the set was written: the old keys and schedule move now, or
		// the old schedule would go on running a command the new build lacks.
		if (own) {
			RemoveOldKeys();
			MoveSchedule();
		}
		return;
	}
	char szMax[32] = "";
	int32_t r = MOLBFileGetKeyValue(SZF_ZEPA_INFO_DEFAULT, "maxshares", szMax, sizeof szMax, 0);
	if (r < 0) {
		LogReadFailed(__LINE__, SZF_ZEPA_INFO_DEFAULT, "maxshares");
		return;
	}
	// Without a share count there is no size for the share list: nothing to guess.
	long cMax = strtol(szMax, nullptr, 10);
	if (r == 0 || cMax <= 0 || cMax > INT32_MAX / kShareBytes) {
		syslog(LOG_ERR, "%s:%d Invalid maxshares!! szFile=[%s], szKey=[%s], value=[%s]",
		       UPDT_SOURCE, __LINE__, SZF_ZEPA_INFO_DEFAULT, "maxshares", szMax);
		return;
	}
	int32_t cbShares = (int32_t)cMax * kShareBytes;
	molb::MallocPtr<char> shares(static_cast<char *>(calloc(cbShares, 1)));
	if (!shares) {
		syslog(LOG_ERR, "%s:%d out of memory!! size=[%d]", UPDT_SOURCE, __LINE__, cbShares);
		return;
	}
	r = MOLBFileGetKeyValue(SZF_ZEPA_INFO, "usbbkpshares", shares.get(), cbShares, 0);
	if (r < 0) {
		LogReadFailed(__LINE__, SZF_ZEPA_INFO, "usbbkpshares");
		return;
	}
	if ((r == 0 || shares.get()[0] == '\0') && !JoinInternalShares(shares, cbShares)) {
		syslog(LOG_ERR, "%s:%d the internal shares cannot be listed: the USB backup stays as it "
		       "is", UPDT_SOURCE, __LINE__);
		return;
	}
	char szId[28] = "", szResult[64] = "";
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, "usbbkpid", szId, sizeof szId, 0) < 0) {
		LogReadFailed(__LINE__, SZF_ZEPA_INFO, "usbbkpid");
		return;
	}
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, "usbbkpresult", szResult, sizeof szResult, 0) < 0) {
		LogReadFailed(__LINE__, SZF_ZEPA_INFO, "usbbkpresult");
		return;
	}
	char szTime[17] = "";
	if (szId[0] != '\0')
		LastBackupTime(szId, szTime);

	char szEmpty[] = "";
	char szName[sizeof kSetName];
	memcpy(szName, kSetName, sizeof kSetName);
	char szDestShare[] = "usbbackup";
	ZEPALOCALBKPCONF set = {};
	set.dest_type = 3;
	set.incrbkp = 0;
	set.szName = szName;
	set.dest_id = szId;
	set.dest_share = szDestShare;
	set.bkp_shares = shares.get();
	set.bkp_apps = szEmpty;
	set.last_bkp_time = szTime;
	set.last_bkp_result = szResult;
	if (ZEPALocalBkpConfSetOne(nullptr, &set) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPALocalBkpConfSetOne() failed!! zepaerr=[0x%04X]", UPDT_SOURCE,
		       __LINE__, MOLBErrorGet());
		return;
	}
	RemoveOldKeys();
	MoveSchedule();
}

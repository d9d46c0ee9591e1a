#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "file_rewrite.h"
#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

constexpr char kUserConf[] = ZEPA_USER_CONF_FILE;

struct ChainFree {
	ZEPALOCALUSERINFO *p = NULL;
	~ChainFree() { ZEPALocalUserInfoFree(&p); }
};

// The uid counter line of the file as it is: the user index takes the next uid from it,
// and without it would hand out again the uids of users deleted before.
void KeepUidCounter(std::string &text)
{
	molb::FilePtr file(fopen(kUserConf, "re"));
	if (!file)
		return;
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string_view line = reader.View();
		if (line.rfind("#$_@UID__INDEX@_$", 0) == 0) {
			text.append(line);
			if (text.empty() || text.back() != '\n')
				text += '\n';
			return;
		}
	}
}

// The file's new text: one "name:privilege:mail" line per ordinary user.
bool Compose(std::string &text)
{
	char szDownload[4] = "";
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, "download_enabled", szDownload, sizeof szDownload,
	                        0) < 0) {
		syslog(LOG_ERR, "%s:%d MOLBFileGetKeyValue failed. zepaerr=[0x%04X]", UPDT_SOURCE,
		       __LINE__, MOLBErrorGet());
		szDownload[0] = '\0';
	}
	const int privilege = strcmp(szDownload, "yes") == 0 ? 11 : 3;
	ChainFree chain;
	if (ZEPALocalUserInfoEnum(&chain.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPALocalUserInfoEnum failed. zepaerr=[0x%04X]", UPDT_SOURCE,
		       __LINE__, MOLBErrorGet());
		return false;
	}
	// A box without mail addresses has no "/etc/mail" at all: nothing to report.
	const bool hasMail = access("/etc/mail", F_OK) == 0 || errno != ENOENT;
	for (ZEPALOCALUSERINFO *p = chain.p; p != NULL; p = p->pNext) {
		if (p->szName == NULL || static_cast<uint32_t>(p->uid) <= 1025)
			continue;
		char szMail[1024] = "";
		int32_t rc = hasMail ? MOLBFileGetKeyValue("/etc/mail", p->szName, szMail, sizeof szMail, 0) : 0;
		if (rc < 0)
			syslog(LOG_ERR, "%s:%d MOLBFileGetKeyValue failed. zepaerr=[0x%04X]", UPDT_SOURCE,
			       __LINE__, MOLBErrorGet());
		if (rc <= 0)
			szMail[0] = '\0';
		char szLine[1524];
		snprintf(szLine, sizeof szLine, "%s:%d:%s", p->szName, privilege, szMail);
		text.append(szLine).append("\n");
	}
	return true;
}

// Replaces the file whole: on any failure the old one stays.
bool Write(const std::string &text)
{
	molb::FileRewrite rw(kUserConf);
	return rw.Open("r", molb::FileRewrite::kMissingCreates) == 0 && rw.Begin() == 0 &&
	       rw.Write(text) == 0 && rw.Commit() == 0;
}

} // namespace

// One of the account files: written under the account locks inside an account change,
// after a change that a killed process left is finished, or that change's roll-back would
// put the older file back over this one. A failed write leaves the old file whole, so the
// change is always committed.
int UPDTCreateUserConf(void)
{
	bool ok = UPDTAccountChangeBegin(true);
	if (ok) {
		UPDTEnsureUserConf();
		std::string text;
		KeepUidCounter(text);
		ok = Compose(text);
		if (ok && !Write(text)) {
			syslog(LOG_ERR, "%s:%d fprintf failed. errno:%d, message:%m", UPDT_SOURCE, __LINE__,
			       errno);
			ok = false;
		}
		if (ok) {
			UPDTAccountIndexesStale();
			if (chmod(kUserConf, 0644) != 0)
				syslog(LOG_ERR, "%s:%d fchmod failed. errno:%d, message:%m", UPDT_SOURCE,
				       __LINE__, errno);
		}
		ok = UPDTAccountChangeEnd(true) && ok;
	}
	if (!ok)
		syslog(LOG_ERR, "%s(%d) Create /etc/zepauser failed.", UPDT_SOURCE, __LINE__);
	return ok ? 0 : -1;
}

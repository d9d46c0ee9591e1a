#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "molb_file.h"
#include "molb_proc.h"
#include "user_set_private.h"
#include "zepa_user_db.h"

namespace {

const char kConf[] = ZEPA_AFPD_CONF_FILE;
const char kTemp[] = ZEPA_AFPD_CONF_FILE ".tmp";

int Edit(const ZEPAUSER *pUser)
{
	if (access(kConf, F_OK) != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_FILE, "%s:%d %s not found!", kConf);
	}
	/* cp writes through a link it finds at its target: the temporary is made first,
	 * with the mode cp would give a new copy */
	struct stat st;
	mode_t mask = umask(0);
	umask(mask);
	molb::OwnerMode om;
	om.keepOld = false;
	om.mode = (stat(kConf, &st) == 0 ? st.st_mode & 07777 : 0644) & ~mask;
	molb::FileRewrite temp(kConf, kTemp);
	if (temp.Create(om, true, false) != 0 || temp.Finish() != 0 ||
	    ZEPAProcExec("/bin/cp", "-Rf", kConf, kTemp) < 0) {
		syslog(LOG_ERR, "%s:%d /bin/cp -Rf %s %s failed!", MOLB_SOURCE, __LINE__, kConf, kTemp);
		return -1;
	}
	char line[1024];
	if (MOLBFileGetLine(kTemp, "-uamlist", line, sizeof line, 0) <= 0)
		return 0;
	/* a record without a password text is not taken for an open guest */
	const bool open = pUser->szPasswd && pUser->szPasswd[0] == '\0';
	if (MOLBFileReplaceSubStr(kTemp, open ? "uams_noguest.so" : "uams_guest.so",
	                          open ? "uams_guest.so" : "uams_noguest.so") == -1 ||
	    temp.Rename() != 0)
		return -1;
	return 0;
}

} // namespace

int SDKISetGuestAfpd(const ZEPAUSER *pUser)
{
	if (Edit(pUser) == 0)
		return 0;
	syslog(LOG_ERR, "%s:%d SDKISetGuestAfpd failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
	       MOLBErrorGet());
	return -1;
}

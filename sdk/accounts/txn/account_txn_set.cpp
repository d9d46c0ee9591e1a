#include <dirent.h>
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <string_view>

#include "account_txn.h"
#include "zepa_ftputil.h"
#include "zepa_group_db.h"
#include "zepa_netbkp.h"
#include "zepa_share_db.h"
#include "zepa_user_db.h"

namespace zepa_accounts {

namespace {

const char *const kFiles[] = {ZEPA_PASSWD_FILE,
                              ZEPA_SHADOW_FILE,
                              ZEPA_USER_CONF_FILE,
                              ZEPA_SMBPASSWD_FILE,
                              ZEPA_GROUP_FILE,
                              ZEPA_SMB_CONF_PATH,
                              ZEPA_FTP_CHROOT_FILE,
                              ZEPA_GROUP_DESC_FILE,
                              /* what a user change carries into the rsync server and the
                               * AFP guest login, rolled back with it */
                              ZEPA_RSYNCD_CONF_FILE,
                              ZEPA_RSYNCD_SECRETS_FILE,
                              ZEPA_AFPD_CONF_FILE};

/* The fixed names under which the writers of the account files stage a new copy. */
const char *const kTemps[] = {ZEPA_PASSWD_FILE ".tmp",
                              ZEPA_SHADOW_FILE ".tmp",
                              ZEPA_USER_CONF_FILE ".tmp",
                              ZEPA_SMBPASSWD_FILE ".tmp",
                              ZEPA_GROUP_FILE_TMP,
                              ZEPA_GROUP_DESC_TMP,
                              ZEPA_SMB_CONF_TMP_PATH,
                              ZEPA_AFPD_CONF_FILE ".tmp",
                              ZEPA_RSYNCD_SECRETS_FILE ".tmp"};

/* Index files of users, groups and shares: all are rebuilt from the restored text. */
void DropIndexes()
{
	DIR *dir = opendir("/tmp");
	if (!dir)
		return;
	while (struct dirent *e = readdir(dir)) {
		std::string_view name = e->d_name;
		bool live = (name.rfind(".db.user.", 0) == 0 && name.rfind(".db.user.tmp", 0) != 0) ||
		            (name.rfind(".db.group.", 0) == 0 && name.rfind(".db.group.tmp", 0) != 0) ||
		            name == ".db.zepashare.0844";
		if (live && unlinkat(dirfd(dir), e->d_name, 0) != 0)
			syslog(LOG_ERR, "%s:%d cannot drop index %s. errno:%d", MOLB_SOURCE, __LINE__, e->d_name,
			       errno);
	}
	closedir(dir);
}

} // namespace

const molb::FileTxnSet &AccountTxnSet()
{
	static const molb::FileTxnSet set = {kAccountTxnRecord,
	                                     kFiles,
	                                     static_cast<int>(sizeof kFiles / sizeof kFiles[0]),
	                                     DropIndexes,
	                                     kTemps,
	                                     static_cast<int>(sizeof kTemps / sizeof kTemps[0])};
	return set;
}

} // namespace zepa_accounts

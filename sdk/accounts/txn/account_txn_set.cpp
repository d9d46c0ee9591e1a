#include <dirent.h>
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <string_view>

#include "account_txn.h"

namespace zepa_accounts {

namespace {

const char *const kFiles[] = {"/etc/passwd",
                              "/etc/shadow",
                              "/etc/zepauser.conf",
                              "/usr/zepa/etc/private/smbpasswd",
                              "/etc/group",
                              "/usr/zepa/etc/smb.conf",
                              "/usr/zepa/etc/ftpchroot.conf",
                              "/etc/group_desc",
                              /* what a user change carries into the rsync server and the
                               * AFP guest login, rolled back with it */
                              "/etc/rsyncd.conf",
                              "/etc/rsyncd.secrets",
                              "/usr/zepa/etc/afpd.conf"};

/* The fixed names under which the writers of the account files stage a new copy. */
const char *const kTemps[] = {"/etc/passwd.tmp",
                              "/etc/shadow.tmp",
                              "/etc/zepauser.conf.tmp",
                              "/usr/zepa/etc/private/smbpasswd.tmp",
                              "/etc/group_tmp",
                              "/etc/group_desc.tmp",
                              "/usr/zepa/etc/smb.conf.tmp",
                              "/usr/zepa/etc/afpd.conf.tmp",
                              "/etc/rsyncd.secrets.tmp"};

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

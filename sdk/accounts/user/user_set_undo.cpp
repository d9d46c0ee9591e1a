/*
 * Keeps the state of eight account and share files before a change so that the change can be
 * undone. Save hard-links each file to a ".undo" name and notes whether the file existed. Restore
 * brings back every kept file, deletes files that did not exist before, and drops the index files
 * so that they are rebuilt. Discard only removes the kept links. A kept link shares the file's
 * data, so a step must replace a file by rename, not rewrite it in place, for the old content to
 * survive.
 */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "error_state.h"
#include "user_set_private.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"

namespace {

const char *const kFiles[] = {"/etc/passwd",
                              "/etc/shadow",
                              "/etc/zepauser.conf",
                              "/usr/zepa/etc/private/smbpasswd",
                              "/etc/group",
                              "/usr/zepa/etc/smb.conf",
                              "/usr/zepa/etc/ftpchroot.conf",
                              "/etc/group_desc"};
// The loops below count to 8; this ties that count to the size of kFiles.
static_assert(sizeof kFiles / sizeof kFiles[0] == 8);

std::string Kept(const char *szPath)
{
	return std::string(szPath) + ".undo";
}

/* Index files of users, groups and shares: all are rebuilt from the restored text. */
void DropIndexes()
{
	DIR *dir = opendir("/tmp");
	if (!dir)
		return;
	while (struct dirent *e = readdir(dir)) {
		std::string_view name = e->d_name;
		// Matches live user and group indexes but not the names that start with their .tmp forms.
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

int UserSetUndo::Save()
{
	for (int i = 0; i < 8; i++) {
		const std::string kept = Kept(kFiles[i]);
		// A kept link left over from an earlier run is removed first, because link fails when the
		// name already exists.
		if (unlink(kept.c_str()) != 0 && errno != ENOENT)
			return -1;
		existed_[i] = link(kFiles[i], kept.c_str()) == 0;
		if (!existed_[i] && errno != ENOENT) {
			syslog(LOG_ERR, "%s:%d cannot keep %s. errno:%d", MOLB_SOURCE, __LINE__, kFiles[i], errno);
			// saved_ is set so that Discard removes the links already made.
			saved_ = true;
			Discard();
			return -1;
		}
	}
	saved_ = true;
	return 0;
}

void UserSetUndo::Restore()
{
	if (!saved_)
		return;
	for (int i = 0; i < 8; i++) {
		const std::string kept = Kept(kFiles[i]);
		int rc = existed_[i] ? rename(kept.c_str(), kFiles[i]) : unlink(kFiles[i]);
		if (rc != 0 && !(errno == ENOENT && !existed_[i]))
			syslog(LOG_ERR, "%s:%d cannot restore %s. errno:%d", MOLB_SOURCE, __LINE__, kFiles[i],
			       errno);
		/* a file no step replaced is the kept link itself: rename leaves both names */
		unlink(kept.c_str());
	}
	DropIndexes();
	saved_ = false;
}

void UserSetUndo::Discard()
{
	if (!saved_)
		return;
	for (int i = 0; i < 8; i++)
		if (existed_[i])
			unlink(Kept(kFiles[i]).c_str());
	saved_ = false;
}

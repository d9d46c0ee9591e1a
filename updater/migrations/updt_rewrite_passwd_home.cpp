#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <charconv>
#include <string>
#include <string_view>

#include "file_rewrite.h"
#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"
#include "zepa_user_db.h"

namespace {

constexpr char kPasswd[] = ZEPA_PASSWD_FILE;
constexpr char kHomes[] = "/var/services/homes";

// The line with the home folder of an ordinary local user moved under the homes share;
// every other line (comments, system accounts, the guest, domain entries, lines that
// are no passwd entry) as it was.
std::string NewLine(std::string_view line)
{
	size_t at[6];
	size_t from = 0;
	for (size_t &c : at) {
		c = line.find(':', from);
		if (c == std::string_view::npos)
			return std::string(line);
		from = c + 1;
	}
	if (line.find(':', from) != std::string_view::npos)
		return std::string(line);
	std::string_view name = line.substr(0, at[0]);
	std::string_view uidText = line.substr(at[1] + 1, at[2] - at[1] - 1);
	if (name.empty() || name[0] == '#' || name.find('\\') != std::string_view::npos ||
	    uidText.empty() || uidText.find_first_not_of("0123456789") != std::string_view::npos ||
	    uidText.size() > 10)
		return std::string(line);
	unsigned long long uid = 0;
	std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid);
	if (uid < 1024 || uid == 1025 || uid > 0xFFFFFFFFull)
		return std::string(line);
	std::string out(line.substr(0, at[4] + 1));
	out.append(kHomes).append("/").append(name).append(line.substr(at[5]));
	return out;
}

bool Rewrite()
{
	molb::FileRewrite rw(kPasswd);
	if (rw.Open() != 0) {
		syslog(LOG_ERR, "%s:%d open %s failed. errno:%d, message:%m", UPDT_SOURCE, __LINE__,
		       kPasswd, errno);
		return false;
	}
	if (rw.Begin() != 0) {
		syslog(LOG_ERR, "%s:%d mkstemp passwd tmpfile failed. errno:%d, message:%m", UPDT_SOURCE,
		       __LINE__, errno);
		return false;
	}
	while (rw.NextLine()) {
		molb::LineReader &in = rw.Line();
		std::string_view line(in.Data(), in.Length());
		bool ended = !line.empty() && line.back() == '\n';
		if (ended)
			line.remove_suffix(1);
		std::string out = NewLine(line);
		if (ended)
			out += '\n';
		if (rw.Write(out) != 0) {
			syslog(LOG_ERR, "%s:%d write passwd tmpfile failed. errno:%d, message:%m",
			       UPDT_SOURCE, __LINE__, errno);
			return false;
		}
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0) {
		syslog(LOG_ERR, "%s:%d read %s failed. errno:%d, message:%m", UPDT_SOURCE, __LINE__,
		       kPasswd, errno);
		return false;
	}
	// Every service looks names up in it, most of them not as root: whatever the old file
	// had, the new one is root's and readable by all.
	rw.SetOwnerMode(0, 0, 0644);
	if (rw.Commit() != 0) {
		syslog(LOG_ERR, "%s:%d rename passwd failed. errno:%d, message:%m", UPDT_SOURCE, __LINE__,
		       errno);
		return false;
	}
	return true;
}

} // namespace

int UPDTRewritePasswdHome(void)
{
	// the rewrite and the indexes it makes stale are one change: a kill leaves the old file,
	// or the new one with the indexes marked stale before the change is committed
	bool ok = UPDTAccountChangeBegin(true);
	if (ok) {
		ok = Rewrite();
		if (ok)
			UPDTAccountIndexesStale();
		ok = UPDTAccountChangeEnd(ok) && ok;
	}
	if (!ok)
		syslog(LOG_ERR, "%s(%d) Rewrite /etc/passwd user home failed.", UPDT_SOURCE, __LINE__);
	return ok ? 0 : -1;
}

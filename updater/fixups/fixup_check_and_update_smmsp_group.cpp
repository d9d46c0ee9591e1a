#include <string.h>
#include <syslog.h>

#include <string>
#include <string_view>

#include "fixups.h"
#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"
#include "zepa_group_db.h"

namespace {

const char kGroup[] = ZEPA_GROUP_FILE;
const char kKey[] = "smmsp:";

// The offset in members (a ',' list) of the member that equals name, or npos.
size_t FindMember(std::string_view members, std::string_view name)
{
	size_t at = 0;
	while (at <= members.size()) {
		size_t end = members.find(',', at);
		if (end == std::string_view::npos)
			end = members.size();
		if (members.substr(at, end - at) == name)
			return at;
		at = end + 1;
	}
	return std::string_view::npos;
}

// False only when the file may have changed and the change must be undone.
bool Update()
{
	char szLine[1024] = {};
	if (MOLBFileGetLine(kGroup, kKey, szLine, sizeof szLine, OP_FIND_PREFIX) <= 0) {
		syslog(LOG_ERR, "%s (%s):%d MOLBFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]",
		       UPDT_SOURCE, "CheckAndUpdateSmmspGroup", __LINE__, kGroup, kKey, MOLBErrorGet());
		return true;
	}
	// A line that holds "admin" anywhere, a longer member name included, has always been
	// left as it is; appliances set up that way keep their group file.
	if (strstr(szLine, "admin"))
		return true;
	// The member before which admin goes is nobody itself, wherever it stands in the list.
	std::string line = szLine;
	size_t membersAt = line.rfind(':') + 1;
	std::string_view members = std::string_view(line).substr(membersAt);
	size_t nobody = FindMember(members, "nobody");
	if (nobody != std::string_view::npos)
		line.insert(membersAt + nobody, "admin,");
	else if (members.empty())
		line += "admin";
	else
		line += ",admin";
	if (MOLBFileSetLine(kGroup, kKey, line.c_str(), OP_FIND_PREFIX) <= 0) {
		syslog(LOG_ERR, "%s (%s):%d MOLBFileSetLine() write %s failed! key=[%s] errno=[0x%04X]",
		       UPDT_SOURCE, "CheckAndUpdateSmmspGroup", __LINE__, kGroup, kKey, MOLBErrorGet());
		return false;
	}
	UPDTAccountIndexesStale();
	return true;
}

} // namespace

// /etc/group belongs to the account files: the line is read and written under the account
// locks, inside an account change, after a change that a killed process left is finished
// (else the next account operation would put its older copy back over this one).
void CheckAndUpdateSmmspGroup(void)
{
	if (!UPDTAccountChangeBegin(true))
		return;
	UPDTAccountChangeEnd(Update());
}

/*
 * Writes one stored share record to smb.conf as a Samba section. GeneralSectionDump checks and
 * unpacks the value, and refuses any field that holds a line break. It merges the read and write
 * lists into valid users, which RemoveSameUsers deduplicates, and maps the type to its guest and
 * writeable words. The whole section is built in a string and written with a single WriteStream
 * call. ListLine frames every list line with "nobody" at both ends.
 */
#include <string.h>
#include <syslog.h>

#include <string>
#include <string_view>
#include <vector>

#include "error_state.h"
#include "file_rewrite.h"
#include "holders.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

/* An item of a list as Samba must read it: a name holding blanks is quoted. */
void AppendListItem(std::string &out, std::string_view item)
{
	/* Samba splits list items at blanks too: a quoted name stays one name */
	if (item.find_first_of(" \t") == std::string_view::npos) {
		out += item;
		return;
	}
	out += '"';
	out += item;
	out += '"';
}

/* "nobody," the items ",nobody", each item quoted where Samba would split it. */
std::string ListLine(const char *szKey, std::string_view list)
{
	std::string line = "\t";
	line += szKey;
	line += "=nobody,";
	// Example: "alice,,bob smith" under "valid users" gives "\tvalid users=nobody,alice,\"bob
	// smith\",nobody\n"; empty items are dropped.
	while (!list.empty()) {
		size_t comma = list.find(',');
		std::string_view item = list.substr(0, comma);
		if (!item.empty()) {
			AppendListItem(line, item);
			line += ',';
		}
		// No comma left means the last item was taken, which ends the loop.
		list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
	}
	line += "nobody\n";
	return line;
}

using ShareHolder = molb::Held<ZEPASHARE, ZEPAShareFree>;

} // namespace

int32_t GeneralSectionDump(FILE *pOut, const void *pValue, int32_t cbValue)
{
	if (!pOut || !pValue || cbValue <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ShareHolder share;
	if (!ShareDBValueIsSound(pValue, cbValue) || ZEPAShareDBUnPack(pValue, &share.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAShareDBUnPack() failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	const ZEPASHARE *p = share.p;
	for (int i = 0; i < kShareFieldCount; i++) {
		// A line break would turn part of a field into a line of its own in smb.conf.
		if (ShareHasLineBreak(ShareFieldText(p, i))) {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			return -1;
		}
	}
	std::string valid;
	// The lists are joined with a comma only when both are non-empty, so no empty item is made.
	if (p->szReadList[0] && p->szWriteList[0])
		valid = std::string(p->szReadList) + "," + p->szWriteList;
	else
		valid = p->szReadList[0] ? p->szReadList : p->szWriteList;
	// RemoveSameUsers is given a writable, NUL-ended copy of the merged list.
	std::vector<char> merged(valid.begin(), valid.end());
	merged.push_back('\0');
	if (RemoveSameUsers(merged.data()) < 0) {
		syslog(LOG_ERR, "%s:%d RemoveSameUsers() failed! zepaerr=0x%04X, szUserList=[%s]", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet(), valid.c_str());
		return -1;
	}
	// 32 bytes each is well above ShareFTypeSetToConf's 4-byte minimum.
	char guest[32], writeable[32];
	if (ShareFTypeSetToConf(p->fType, guest, writeable, sizeof guest, sizeof writeable) < 0) {
		syslog(LOG_ERR, "%s:%d ShareFTypeSetToConf() failed! zepaerror=0x%04X, session[%s], fType=%d",
		       MOLB_SOURCE, __LINE__, MOLBErrorGet(), p->szName, p->fType);
		return -1;
	}
	// Nothing reaches the stream before every check above has passed.
	std::string text = "[";
	text += p->szName;
	text += "]\n";
	text += ListLine("invalid users", p->szInvalidUsers);
	text += ListLine("valid users", merged.data());
	// The comment is wrapped in quotes; path is written bare.
	text += "\tcomment=\"";
	text += p->szComment;
	text += "\"\n\tpath=";
	text += p->szPath;
	text += "\n\tguest ok=";
	text += guest;
	text += "\n\tbrowseable=";
	// Any nonzero value is written as yes.
	text += p->browseable ? "yes" : "no";
	text += "\n\tftp write only=";
	text += p->ftpWriteOnly ? "yes" : "no";
	text += "\n";
	text += ListLine("read list", p->szReadList);
	text += ListLine("write list", p->szWriteList);
	text += "\twriteable=";
	text += writeable;
	text += "\n";
	// The result of the single write is the function's result.
	return molb::WriteStream(pOut, text.data(), text.size());
}

/*
 * Lists names from the name index under a read frame, filtered by kinds. A key holding a backslash
 * marks a domain entry, and any other key a local one. A domain-shaped line yields its whole name.
 * Other lines are cut at the first ':' and skipped when their uid field is 0; a name without a
 * backslash and with a uid other than -1 passes only if UserIsListedLocal allows it. Returns the
 * count pushed, or -1 if a push, the walk or the frame close fails.
 */
#include <stdlib.h>

#include <string>

#include "error_state.h"
#include "user_db_files.h"
#include "user_list_rule.h"
#include "user_private.h"
#include "zepa_user.h"

using namespace zepa_user;

static int32_t UserEnumIndexBody(MOLBSZLIST **ppList, int32_t kinds)
{
	int32_t count = 0, rc = 0;
	ReadFrame frame;
	if (frame.Open(kReadName) != 0)
		return -1;
	const bool guest = ZEPAUserIsGuestSupported() == 1;
	ZEPABDB *pNames = frame.Db()->pPWDName;
	Record key, line;
	rc = WalkRecords(pNames, key, line, [&]() -> int32_t {
		const bool domain = key.Text().find('\\') != std::string_view::npos;
		if (!(kinds & (domain ? USER_ENUM_DOMAIN : USER_ENUM_LOCAL)))
			return 0;
		/* an imported name may itself hold ':' */
		std::string text(UserDomainLineName(line.Text()));
		if (!text.empty()) {
			if (MOLBSzListPush(ppList, text.c_str()) < 0)
				return -1;
			count++;
			return 0;
		}
		text = line.Text();
		size_t c1 = text.find(':');
		size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
		if (c2 == std::string::npos)
			return 0;
		const int32_t uid = Atoi32(text.c_str() + c2 + 1);
		if (uid == 0)
			return 0;
		text.resize(c1);
		if (text.find('\\') == std::string::npos && uid != -1 && !UserIsListedLocal(uid, guest))
			return 0;
		if (MOLBSzListPush(ppList, text.c_str()) < 0)
			return -1;
		count++;
		return 0;
	});
	if (frame.Close() != 0)
		rc = -1;
	return rc == 0 ? count : -1;
}

int32_t UserEnumIndex(MOLBSZLIST **ppList, int32_t kinds)
{
	return NoThrow([&] { return UserEnumIndexBody(ppList, kinds); });
}

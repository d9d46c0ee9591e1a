/*
 * Lists the local users from the name index into a linked list that the caller frees with
 * ZEPALocalUserInfoFree. Under a read frame it walks every name record and skips domain names. It
 * parses each passwd-style line and keeps the users that UserIsListedLocal accepts. Any failure
 * frees the partial list and returns -1; otherwise it returns the node count.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "error_state.h"
#include "user_db_files.h"
#include "user_list_rule.h"
#include "zepa_user.h"

using namespace zepa_user;

extern "C" int32_t ZEPALocalUserInfoEnum(ZEPALOCALUSERINFO **ppHead)
{
	if (ppHead == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ReadFrame frame;
	if (frame.Open(kReadName) != 0)
		return -1;
	// The dummy head lets every append go through pTail with no special first-node case, and the
	// list starts at head.pNext.
	ZEPALOCALUSERINFO head = {};
	ZEPALOCALUSERINFO *pTail = &head;
	int32_t count = 0, rc = 0;
	const bool guest = ZEPAUserIsGuestSupported() == 1;
	ZEPABDB *pNames = frame.Db()->pPWDName;
	Record key, line;
	rc = NoThrow([&]() -> int32_t {
		return WalkRecords(pNames, key, line, [&]() -> int32_t {
			if (key.Text().find('\\') != std::string_view::npos)
				return 0;
			std::string text(line.Text());
			size_t c1 = text.find(':');
			size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
			// c1 to c3 are the first three colons: the name ends at c1, the uid follows c2 and the
			// gid follows c3, and a line with fewer colons is skipped.
			size_t c3 = c2 == std::string::npos ? c2 : text.find(':', c2 + 1);
			if (c3 == std::string::npos)
				return 0;
			const int32_t uid = Atoi32(text.c_str() + c2 + 1);
			if (!UserIsListedLocal(uid, guest))
				return 0;
			ZEPALOCALUSERINFO *pNode = static_cast<ZEPALOCALUSERINFO *>(calloc(1, sizeof *pNode));
			char *szName = pNode ? strndup(text.c_str(), c1) : NULL;
			if (szName == NULL) {
				free(pNode);
				MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
				return -1;
			}
			pNode->uid = uid;
			pNode->gid = Atoi32(text.c_str() + c3 + 1);
			pNode->szName = szName;
			pTail->pNext = pNode;
			pTail = pNode;
			count++;
			return 0;
		});
	});
	if (frame.Close() != 0)
		rc = -1;
	if (rc != 0) {
		ZEPALocalUserInfoFree(&head.pNext);
		*ppHead = NULL;
		return -1;
	}
	*ppHead = head.pNext;
	return count;
}

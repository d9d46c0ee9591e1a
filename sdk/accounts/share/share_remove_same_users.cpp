#include <string.h>
#include <syslog.h>

#include <string>
#include <string_view>

#include "error_state.h"
#include "molb_hash.h"
#include "zepa_share_db.h"

namespace {

/* Both blocks may move while they grow: the holder frees whatever they are at the end. */
struct Blocks {
	MOLBSZHASH *hash = MOLBSzHashAlloc(1024);
	MOLBSZLIST *list = PslMOLBSzListAlloc(1024);
	~Blocks()
	{
		MOLBSzHashFree(hash);
		MOLBSzListFree(list);
	}
};

} // namespace

int32_t RemoveSameUsers(char *szUserList)
{
	if (!szUserList) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_BAD_PARAM, "%s:%d szUserList is NULL!!\n");
	}
	if (!szUserList[0])
		return 0;
	Blocks b;
	if (!b.hash || !b.list) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	/* the input stays as it was until the whole result is known */
	std::string_view rest(szUserList);
	while (!rest.empty()) {
		size_t comma = rest.find(',');
		std::string item(rest.substr(0, comma));
		rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
		if (!item.empty() && MOLBSzHashSetValue(&b.hash, item.c_str(), "") < 0)
			return -1;
	}
	if (MOLBSzHashEnumKey(b.hash, &b.list) < 0)
		return -1;
	/* the keys are distinct items of the input, so the joined text never grows */
	char *out = szUserList;
	for (int32_t i = 0; i < b.list->cItems; i++) {
		const char *key = SzMOLBSzListGet(b.list, i);
		size_t len = strlen(key);
		if (i)
			*out++ = ',';
		memcpy(out, key, len);
		out += len;
	}
	*out = '\0';
	return 1;
}

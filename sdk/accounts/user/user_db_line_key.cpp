// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_build"

#include <syslog.h>

#include <string>
#include <string_view>

#include "error_state.h"
#include "user_db_files.h"

namespace zepa_user {

int32_t UserDBLineKey(std::string_view field, char *szKey, const char *szPath,
                      std::string_view line)
{
	std::string name(field);
	int32_t cb = UserNameKey(name.c_str(), szKey);
	if (cb > 0)
		return cb;
	if (cb < 0 && MOLBError == MOLB_ERR_NO_MEMORY)
		return -1;
	syslog(LOG_ERR, "%s:%d %s format error, user name = %.*s", MOLB_SOURCE, __LINE__, szPath,
	       static_cast<int>(line.size()), line.data());
	return 0;
}

} // namespace zepa_user

/*
 * Member definitions of DumpFile, which writes a temporary file through molb::FileRewrite and
 * turns that file's failures into MOLB error codes. Open creates the temporary, Write adds text,
 * and Finish completes it; each returns -1 with the error state set.
 */
#include "group_dump_file.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"

namespace zepa_group {

int DumpFile::Open()
{
	/* the owner and mode of the file it replaces, or the process's for a new one */
	molb::OwnerMode om;
	om.uid = geteuid();
	om.gid = getegid();
	if (file_.Create(om, false) != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d Fail to open file[%s]", file_.Temp());
	}
	return 0;
}

int DumpFile::Fail(int err)
{
	// ENOSPC becomes MOLB_ERR_NO_SPACE; every other errno becomes MOLB_ERR_WRITE.
	MOLB_SET_ERROR(err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
	return -1;
}

int DumpFile::Write(std::string_view a, std::string_view b)
{
	// b defaults to empty, so a one-argument call writes only a; if the first write fails, the
	// second is not attempted.
	if (file_.Write(a) != 0 || file_.Write(b) != 0)
		return Fail(errno);
	return 0;
}

int DumpFile::Finish()
{
	if (file_.Finish() == 0)
		return 0;
	// errno is saved before syslog runs, so the error code comes from the failed step itself.
	const int err = errno;
	switch (file_.Failed()) {
	case molb::FileRewrite::kFlush:
		syslog(LOG_ERR, "%s:%d fflush() failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
		break;
	case molb::FileRewrite::kClose:
		syslog(LOG_ERR, "%s:%d %s: close failed. errno=%d/%m", MOLB_SOURCE, __LINE__, file_.Temp(),
		       errno);
		break;
	default:
		syslog(LOG_ERR, "%s:%d %s: errno=%d/%m", MOLB_SOURCE, __LINE__, file_.Temp(), errno);
		break;
	}
	return Fail(err);
}

} // namespace zepa_group

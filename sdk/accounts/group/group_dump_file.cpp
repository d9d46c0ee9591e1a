#include "group_dump_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "fault_sim.h"

namespace zepa_group {

DumpFile::~DumpFile()
{
	int saved = errno;
	if (out_)
		fclose(out_);
	if (created_ && !committed_)
		unlink(temp_);
	errno = saved;
}

int DumpFile::Open()
{
	struct stat st;
	if (stat(live_, &st) == 0) {
		uid_ = st.st_uid;
		gid_ = st.st_gid;
		mode_ = st.st_mode & 07777;
	} else {
		uid_ = geteuid();
		gid_ = getegid();
	}
	/* a leftover of a dump that died is no file of ours to write through */
	if (unlink(temp_) != 0 && errno != ENOENT) {
		syslog(LOG_ERR, "%s:%d Fail to open file[%s]", MOLB_SOURCE, __LINE__, temp_);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	int fd = open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0) {
		syslog(LOG_ERR, "%s:%d Fail to open file[%s]", MOLB_SOURCE, __LINE__, temp_);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	created_ = true;
	out_ = fdopen(fd, "w");
	if (!out_) {
		close(fd);
		syslog(LOG_ERR, "%s:%d Fail to open file[%s]", MOLB_SOURCE, __LINE__, temp_);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 0;
}

int DumpFile::Fail(int err)
{
	MOLB_SET_ERROR(err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
	return -1;
}

int DumpFile::Write(std::string_view a, std::string_view b)
{
	if (fwrite(a.data(), 1, a.size(), out_) != a.size() ||
	    (!b.empty() && fwrite(b.data(), 1, b.size(), out_) != b.size()))
		return Fail(errno);
	return 0;
}

int DumpFile::Finish()
{
	int fd = fileno(out_);
	if (fflush(out_) != 0) {
		syslog(LOG_ERR, "%s:%d fflush() failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, errno);
		return Fail(errno);
	}
	if (MOLB_FAULT(MOLB_FAULT_FSYNC) || fsync(fd) != 0 ||
	    MOLB_FAULT(MOLB_FAULT_FCHOWN) || fchown(fd, uid_, gid_) != 0 ||
	    MOLB_FAULT(MOLB_FAULT_FCHMOD) || fchmod(fd, mode_) != 0) {
		syslog(LOG_ERR, "%s:%d %s: errno=%d/%m", MOLB_SOURCE, __LINE__, temp_, errno);
		return Fail(errno);
	}
	FILE *f = out_;
	out_ = nullptr;
	bool fault = MOLB_FAULT(MOLB_FAULT_FCLOSE);
	if (fclose(f) != 0 || fault) {
		syslog(LOG_ERR, "%s:%d %s: close failed. errno=%d/%m", MOLB_SOURCE, __LINE__, temp_,
		       errno);
		return Fail(errno);
	}
	return 0;
}

} // namespace zepa_group

// The fix-up family's helpers that keeping and restoring their files share.
#include <errno.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixup_files_private.h"
#include "holders.h"

UPDTFixupState UPDTFixupStateOfFd(int fd)
{
	UPDTFixupState s;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		return s;
	struct sha256_ctx ctx;
	sha256_init(&ctx);
	unsigned char buf[16384];
	ssize_t got;
	off_t at = 0;
	while ((got = pread(fd, buf, sizeof buf, at)) > 0) {
		sha256_update(&ctx, (size_t)got, buf);
		at += got;
	}
	if (got != 0)
		return s;
	uint8_t digest[SHA256_DIGEST_SIZE];
	sha256_digest(&ctx, sizeof digest, digest);
	s.digest = UPDTFixupHex(std::string(reinterpret_cast<char *>(digest), sizeof digest));
	s.mode = st.st_mode & 07777;
	s.uid = st.st_uid;
	s.gid = st.st_gid;
	s.ok = s.present = true;
	return s;
}

UPDTFixupState UPDTFixupStateOf(const char *szPath)
{
	molb::Fd fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	if (fd.get() < 0) {
		UPDTFixupState s;
		s.ok = errno == ENOENT;
		return s;
	}
	return UPDTFixupStateOfFd(fd.get());
}

int UPDTFixupRecordAppend(const std::string &line)
{
	molb::Fd fd(open(UPDTFixupRecord().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
	if (fd.get() < 0)
		return -1;
	struct stat st;
	if (fstat(fd.get(), &st) != 0)
		return -1;
	// One write: a kill cuts it, it never interleaves with another line. A short one is
	// cut back, so that the next line does not run on from it.
	ssize_t put = write(fd.get(), line.data(), line.size());
	if (put != (ssize_t)line.size()) {
		int err = put >= 0 ? ENOSPC : errno;
		(void)!ftruncate(fd.get(), st.st_size);
		errno = err;
		return -1;
	}
	return fsync(fd.get());
}

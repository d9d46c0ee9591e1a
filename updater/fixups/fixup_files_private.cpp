// The fix-up family's helpers that keeping and restoring their files share.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <string.h>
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

int UPDTFixupOpenCopy(int n)
{
	const std::string copy = UPDTFixupDir() + "/" + std::to_string(n);
	int fd = open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	struct stat st;
	if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
		close(fd);
		errno = EINVAL;
		return -1;
	}
	return fd;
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

int UPDTFixupRemoveDir()
{
	const std::string dir = UPDTFixupDir();
	molb::Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (fd.get() < 0) {
		if (errno == ENOENT)
			return 0;
		// a link or a file there is no folder of copies: it goes as it is
		return unlink(dir.c_str()) == 0 || errno == ENOENT ? 0 : -1;
	}
	int walk = dup(fd.get());
	DIR *d = walk < 0 ? nullptr : fdopendir(walk);
	if (d == nullptr) {
		if (walk >= 0)
			close(walk);
		return -1;
	}
	int rc = 0;
	while (struct dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		// the copies are plain files; a folder among them goes with its whole tree
		if (unlinkat(fd.get(), e->d_name, 0) != 0 &&
		    (errno != EISDIR || UPDTExecute(("/bin/rm -rf " + UPDTShellQuote(dir + "/" + e->d_name)).c_str()) != 0))
			rc = -1;
	}
	closedir(d);
	if (rc != 0 || rmdir(dir.c_str()) != 0)
		return -1;
	return 0;
}

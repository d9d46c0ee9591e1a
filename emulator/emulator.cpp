// The appliance emulator: a FUSE file system that serves the appliance's devices as
// files, and runs one command (the test sandbox) while it serves them.
//
//   emulator MOUNTPOINT -- COMMAND [ARG]...
//
// Served: mtd0..mtd7 and md0..md9 (bound at /dev/mtdN and /dev/mdN in the sandbox) and
// ctl/ (bound at /run/emulator): flash, mtd, md, kernel, faults, log, and relay, through
// which a program under qemu-user makes the requests qemu cannot carry. It is started by
// tests/sandbox/sandbox inside a mount namespace of its own, so the mount lives exactly
// as long as the namespace's processes and is never seen by the host.
#define FUSE_USE_VERSION 35
#include "appliance.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/ioctl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

namespace {

using namespace emu;

enum class Kind { None, Root, CtlDir, Mtd, Md, Flash, Text, Relay };

struct Node {
	Kind kind = Kind::None;
	int n = 0;
	std::string name; // control file name
};

const char *const kTextFiles[] = {"mtd", "md", "kernel", "faults", "log"};

int DeviceNumber(std::string_view name, std::string_view prefix, int count)
{
	if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size() ||
	    name.size() > prefix.size() + 1)
		return -1;
	int n = name.back() - '0';
	return n >= 0 && n < count ? n : -1;
}

Node Resolve(std::string_view path)
{
	if (path == "/")
		return {Kind::Root, 0, {}};
	if (path == "/ctl")
		return {Kind::CtlDir, 0, {}};
	if (path.substr(0, 5) == "/ctl/") {
		std::string name(path.substr(5));
		if (name == "flash")
			return {Kind::Flash, 0, name};
		if (name == "relay")
			return {Kind::Relay, 0, name};
		for (const char *t : kTextFiles) {
			if (name == t)
				return {Kind::Text, 0, name};
		}
		return {};
	}
	std::string_view name = path.substr(1);
	if (int n = DeviceNumber(name, "mtd", kMtdCount); n >= 0)
		return {Kind::Mtd, n, {}};
	if (int n = DeviceNumber(name, "md", kMdCount); n >= 0)
		return {Kind::Md, n, {}};
	return {};
}

// An open control text file: the state as rendered at open, edited by the writer and
// applied when it is closed.
struct TextHandle {
	std::string text;
	bool dirty = false;
};

TextHandle *Handle(fuse_file_info *fi)
{
	return reinterpret_cast<TextHandle *>(fi->fh);
}

int Ioctl(const char *path, unsigned cmd, void *, fuse_file_info *, unsigned flags, void *data);

// A device request relayed by tests/qemu/ioctl_relay.cpp: the device's name here and
// the request, then the argument's bytes; the answer is the result, then the bytes.
struct RelayHeader {
	char node[16];
	uint32_t request;
};

std::string Relay(const std::string &record)
{
	int32_t result = -EINVAL;
	std::string data;
	RelayHeader header;
	if (record.size() >= sizeof header) {
		memcpy(&header, record.data(), sizeof header);
		header.node[sizeof header.node - 1] = '\0';
		data = record.substr(sizeof header);
		data.resize(_IOC_SIZE(header.request));
		result = Ioctl(header.node, header.request, nullptr, nullptr, 0, data.data());
		// What the kernel's FUSE module makes of a daemon's ENOSYS.
		if (result == -ENOSYS)
			result = -ENOTTY;
	}
	return std::string((const char *)&result, sizeof result) + data;
}

void *Init(fuse_conn_info *conn, fuse_config *cfg)
{
	// Every read and write reaches the device model: no page cache, no stale sizes.
	cfg->direct_io = 1;
	cfg->attr_timeout = 0;
	cfg->entry_timeout = 0;
	cfg->negative_timeout = 0;
	conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
	return nullptr;
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *)
{
	Node node = Resolve(path);
	memset(st, 0, sizeof *st);
	st->st_nlink = 1;
	switch (node.kind) {
	case Kind::Root:
	case Kind::CtlDir:
		st->st_mode = S_IFDIR | 0755;
		st->st_nlink = 2;
		return 0;
	case Kind::Mtd:
		st->st_mode = S_IFREG | 0660;
		st->st_size = MtdSize(node.n);
		return 0;
	case Kind::Md:
		st->st_mode = S_IFREG | 0660;
		st->st_size = State().md[node.n].bytes;
		return 0;
	case Kind::Flash:
		st->st_mode = S_IFREG | 0644;
		st->st_size = State().flash.size();
		return 0;
	case Kind::Text:
		st->st_mode = S_IFREG | 0644;
		st->st_size = ControlRender(node.name).size();
		return 0;
	case Kind::Relay:
		st->st_mode = S_IFREG | 0666;
		return 0;
	case Kind::None:
		break;
	}
	return -ENOENT;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags)
{
	Node node = Resolve(path);
	if (node.kind != Kind::Root && node.kind != Kind::CtlDir)
		return -ENOTDIR;
	fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
	fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
	if (node.kind == Kind::CtlDir) {
		fill(buf, "flash", nullptr, 0, fuse_fill_dir_flags{});
		fill(buf, "relay", nullptr, 0, fuse_fill_dir_flags{});
		for (const char *t : kTextFiles)
			fill(buf, t, nullptr, 0, fuse_fill_dir_flags{});
		return 0;
	}
	fill(buf, "ctl", nullptr, 0, fuse_fill_dir_flags{});
	for (int n = 0; n < kMtdCount; n++)
		fill(buf, ("mtd" + std::to_string(n)).c_str(), nullptr, 0, fuse_fill_dir_flags{});
	for (int n = 0; n < kMdCount; n++)
		fill(buf, ("md" + std::to_string(n)).c_str(), nullptr, 0, fuse_fill_dir_flags{});
	return 0;
}

int Open(const char *path, fuse_file_info *fi)
{
	Node node = Resolve(path);
	fi->direct_io = 1;
	switch (node.kind) {
	case Kind::Mtd:
		return MtdOpen(node.n, fi->flags);
	case Kind::Md:
		if (int err = Admit("md" + std::to_string(node.n), "open"))
			return Fail(err);
		return 0;
	case Kind::Flash:
		if (fi->flags & O_TRUNC)
			State().flash.clear();
		return 0;
	case Kind::Relay:
		fi->fh = reinterpret_cast<uint64_t>(new TextHandle);
		return 0;
	case Kind::Text: {
		auto *h = new TextHandle;
		if (fi->flags & O_TRUNC)
			h->dirty = true;
		else
			h->text = ControlRender(node.name);
		fi->fh = reinterpret_cast<uint64_t>(h);
		return 0;
	}
	default:
		return -EISDIR;
	}
}

int Read(const char *path, char *buf, size_t len, off_t off, fuse_file_info *fi)
{
	Node node = Resolve(path);
	if (node.kind == Kind::Mtd)
		return MtdRead(node.n, buf, len, off);
	if (node.kind == Kind::Md)
		return 0;
	if (node.kind == Kind::Relay && Handle(fi)->dirty) {
		Handle(fi)->text = Relay(Handle(fi)->text);
		Handle(fi)->dirty = false;
	}
	if (node.kind == Kind::Flash || node.kind == Kind::Text || node.kind == Kind::Relay) {
		std::string_view data = node.kind == Kind::Flash
			? std::string_view((const char *)State().flash.data(), State().flash.size())
			: std::string_view(Handle(fi)->text);
		if ((size_t)off >= data.size())
			return 0;
		size_t n = std::min(len, data.size() - off);
		memcpy(buf, data.data() + off, n);
		return n;
	}
	return -EISDIR;
}

int Write(const char *path, const char *buf, size_t len, off_t off, fuse_file_info *fi)
{
	Node node = Resolve(path);
	if (node.kind == Kind::Mtd)
		return MtdWrite(node.n, buf, len, off);
	if (node.kind == Kind::Md)
		return -EIO;
	if (node.kind == Kind::Flash) {
		// The test lays the chip's contents as they are: no flash rules apply here.
		std::vector<uint8_t> &flash = State().flash;
		if (flash.size() < off + len)
			flash.resize(off + len, 0xFF);
		memcpy(flash.data() + off, buf, len);
		return len;
	}
	if (node.kind == Kind::Text || node.kind == Kind::Relay) {
		TextHandle *h = Handle(fi);
		if (h->text.size() < off + len)
			h->text.resize(off + len, node.kind == Kind::Text ? '\n' : '\0');
		h->text.replace(off, len, buf, len);
		h->dirty = true;
		return len;
	}
	return -EISDIR;
}

// A device cannot be truncated (dd calls ftruncate on what it sees as a regular file):
// the request succeeds and changes nothing, as the driver is never asked.
int Truncate(const char *path, off_t size, fuse_file_info *fi)
{
	Node node = Resolve(path);
	if (node.kind == Kind::Flash) {
		State().flash.resize(size, 0xFF);
	} else if (node.kind == Kind::Text) {
		if (fi) {
			Handle(fi)->text.resize(size, '\n');
			Handle(fi)->dirty = true;
		} else if (size == 0) {
			return ControlApply(node.name, "");
		}
	}
	return 0;
}

int Flush(const char *path, fuse_file_info *fi)
{
	Node node = Resolve(path);
	if (node.kind != Kind::Text || !Handle(fi)->dirty)
		return 0;
	Handle(fi)->dirty = false;
	return ControlApply(node.name, Handle(fi)->text);
}

int Release(const char *path, fuse_file_info *fi)
{
	Node node = Resolve(path);
	if (node.kind == Kind::Mtd)
		MtdClose(node.n);
	if (node.kind == Kind::Md)
		State().log += "md" + std::to_string(node.n) + " close\n";
	if (node.kind == Kind::Text || node.kind == Kind::Relay)
		delete Handle(fi);
	return 0;
}

int Ioctl(const char *path, unsigned cmd, void *, fuse_file_info *, unsigned flags, void *data)
{
	if (flags & FUSE_IOCTL_COMPAT)
		return -ENOSYS;
	Node node = Resolve(path);
	if (node.kind == Kind::Mtd)
		return MtdIoctl(node.n, cmd, data);
	if (node.kind == Kind::Md)
		return MdIoctl(node.n, cmd, data);
	if (node.kind == Kind::Text && node.name == "kernel")
		return KernelIoctl(cmd, data);
	return -ENOTTY;
}

// Owner and mode stay as served; the test's fixture writer sets a mode anyway.
int ChMod(const char *, mode_t, fuse_file_info *)
{
	return 0;
}

int ChOwn(const char *, uid_t, gid_t, fuse_file_info *)
{
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 4 || strcmp(argv[2], "--") != 0) {
		fprintf(stderr, "usage: %s MOUNTPOINT -- COMMAND [ARG]...\n", argv[0]);
		return 2;
	}
	fuse_operations ops{};
	ops.init = Init;
	ops.getattr = GetAttr;
	ops.readdir = ReadDir;
	ops.open = Open;
	ops.read = Read;
	ops.write = Write;
	ops.truncate = Truncate;
	ops.flush = Flush;
	ops.release = Release;
	ops.ioctl = Ioctl;
	ops.chmod = ChMod;
	ops.chown = ChOwn;

	char name[] = "zepa-emulator", opt[] = "-o", opts[] = "fsname=zepa-appliance,subtype=zepa";
	char *fuseArgv[] = {name, opt, opts, nullptr};
	fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
	fuse *f = fuse_new(&args, &ops, sizeof ops, nullptr);
	if (!f || fuse_mount(f, argv[1]) != 0) {
		fprintf(stderr, "emulator: cannot mount at %s\n", argv[1]);
		return 1;
	}
	int fuseFd = fuse_session_fd(fuse_get_session(f));
	pid_t child = fork();
	if (child < 0) {
		perror("emulator: fork");
		return 1;
	}
	if (child == 0) {
		// The command must not outlive the devices it was given.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		close(fuseFd);
		execvp(argv[3], argv + 3);
		fprintf(stderr, "emulator: cannot run %s: %s\n", argv[3], strerror(errno));
		_exit(127);
	}
	std::thread([f] { fuse_loop(f); }).detach();
	int status;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	fuse_unmount(f);
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

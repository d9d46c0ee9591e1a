// Loaded into every ARM program that a test runs under qemu-user (LD_PRELOAD). qemu
// carries only the ioctls it knows: the MTD, md and vendor requests are not among them.
// Those made on the emulated appliance's devices go to the emulator through its relay
// file instead, with the argument bytes as the ARM program laid them out, and the
// emulator answers them as the appliance's kernel would.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

// The emulator's relay record: the device as the emulator names it, then the request.
struct RelayHeader {
	char node[16];
	uint32_t request;
};

// Native programs that this one starts must not be handed an ARM library to load.
__attribute__((constructor)) void Loaded()
{
	unsetenv("LD_PRELOAD");
}

std::string EmulatorNode(int fd)
{
	char link[32], path[64];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, path, sizeof path);
	if (n <= 0 || n == sizeof path)
		return {};
	std::string_view p(path, n);
	if (p.starts_with("/dev/mtd") || p.starts_with("/dev/md"))
		return std::string(p.substr(4));
	if (p == "/run/emulator/kernel")
		return "/ctl/kernel";
	return {};
}

int Relay(const std::string &node, unsigned long request, void *arg)
{
	size_t size = _IOC_SIZE(request);
	std::string record(sizeof(RelayHeader) + size, '\0');
	RelayHeader header{};
	memcpy(header.node, node.data(), node.size());
	header.request = request;
	memcpy(record.data(), &header, sizeof header);
	if (size)
		memcpy(record.data() + sizeof header, arg, size);
	int fd = open("/run/emulator/relay", O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int32_t result = -EIO;
	std::string answer(sizeof result + size, '\0');
	if (pwrite(fd, record.data(), record.size(), 0) == (ssize_t)record.size() &&
	    pread(fd, answer.data(), answer.size(), 0) == (ssize_t)answer.size()) {
		memcpy(&result, answer.data(), sizeof result);
		if (result >= 0 && (_IOC_DIR(request) & _IOC_READ))
			memcpy(arg, answer.data() + sizeof result, size);
	}
	close(fd);
	if (result < 0) {
		errno = -result;
		return -1;
	}
	return result;
}

int Ioctl(const char *real, int fd, unsigned long request, void *arg)
{
	unsigned type = _IOC_TYPE(request);
	if (type == 'M' || type == 9 || type == 'Z') {
		std::string node = EmulatorNode(fd);
		if (!node.empty() && node.size() < sizeof RelayHeader{}.node)
			return Relay(node, request, arg);
	}
	auto call = reinterpret_cast<int (*)(int, unsigned long, ...)>(dlsym(RTLD_NEXT, real));
	return call(fd, request, arg);
}

} // namespace

// Programs built with a 64-bit time_t call the second name. On ARM a variadic call passes
// its words as a plain call does, so the argument (one word, where there is one) is arg.
extern "C" int ioctl(int fd, unsigned long request, void *arg)
{
	return Ioctl("ioctl", fd, request, arg);
}

extern "C" int __ioctl_time64(int fd, unsigned long request, void *arg)
{
	return Ioctl("__ioctl_time64", fd, request, arg);
}

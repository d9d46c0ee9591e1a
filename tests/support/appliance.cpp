/*
 * Reads and writes the emulator's control files under /run/emulator for tests, and a file that is
 * missing reads as empty.
 */
#include "appliance.h"

#include "byte_order.h"
#include "testkit.h"

namespace testkit::appliance {

namespace {
const std::string kDir = "/run/emulator/";
} // namespace

void SetFlash(const std::string &image)
{
	WriteFile(kDir + "flash", image);
}

std::string Flash()
{
	return ReadFile(kDir + "flash").value_or("");
}

void Set(const std::string &file, const std::string &text)
{
	WriteFile(kDir + file, text);
}

std::string Get(const std::string &file)
{
	return ReadFile(kDir + file).value_or("");
}

std::string Log()
{
	return Get("log");
}

void ClearLog()
{
	Set("log", "");
}

std::string FisEntry(const std::string &name, uint32_t base, uint32_t size, uint32_t dataLength)
{
	// The name is cut to 15 bytes so that byte 15 stays zero; base, size and data length go
	// little-endian at offsets 16, 24 and 32.
	std::string e(256, '\0');
	e.replace(0, std::min<size_t>(name.size(), 15), name.substr(0, 15));
	molb::PutLE32(&e[16], base);
	molb::PutLE32(&e[24], size);
	molb::PutLE32(&e[32], dataLength);
	return e;
}

} // namespace testkit::appliance

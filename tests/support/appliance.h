// The emulated appliance as a test sets it up and reads it back: the control files that
// tests/sandbox/sandbox --appliance serves at /run/emulator (formats in emulator/control.cpp).
#ifndef ZEPA_TESTKIT_APPLIANCE_H
#define ZEPA_TESTKIT_APPLIANCE_H

#include <stdint.h>

#include <string>

namespace testkit::appliance {

// The whole-flash image, laid as it is (no flash rules apply to the test's own writes).
void SetFlash(const std::string &image);
std::string Flash();

// Writes or reads one control file: "mtd", "md", "kernel", "faults" or "log".
void Set(const std::string &file, const std::string &text);
std::string Get(const std::string &file);

std::string Log();
void ClearLog();

// One 256-byte RedBoot FIS directory entry (name, flash_base, size, data_length; the
// other fields zero).
std::string FisEntry(const std::string &name, uint32_t base, uint32_t size, uint32_t dataLength);

} // namespace testkit::appliance

#endif

// What the flash engine's tests share: an update package on the volume, the standard
// layout loaded as the driver loads it, and the engine's syslog lines with their source
// line numbers masked.
#ifndef ZEPA_TESTKIT_FLASH_PACKAGE_H
#define ZEPA_TESTKIT_FLASH_PACKAGE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "testkit.h"

namespace testkit::flash {

// Bytes that tell where they came from: seed and offset both show in every byte.
std::string Pattern(size_t len, int seed);

// Makes dir the package directory (created, entered, gszPackageDir) holding the given
// image files, and loads the standard eight-partition layout into the engine's tables.
void LoadPackage(const std::string &dir, const std::map<std::string, std::string> &images);

// Syslog lines with "Name(123)" and "updater:123(" shown as "Name(L)" and "updater:L(".
std::vector<std::string> Logged(Syslog &log);

// The text of a file, or "<missing>".
std::string Read(const std::string &path);

} // namespace testkit::flash

#endif

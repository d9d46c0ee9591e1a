// What the flash engine's tests share: an update package on the volume, the standard
// layout loaded as the driver loads it, the flash of both flash kinds before and after
// an update, and the engine's syslog lines with their source line numbers masked.
#ifndef ZEPA_TESTKIT_FLASH_PACKAGE_H
#define ZEPA_TESTKIT_FLASH_PACKAGE_H

#include <stdint.h>

#include <map>
#include <span>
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

// One partition of a RedBoot FIS flash: its window and the data length of its entry.
struct FisPart {
	const char *name;
	uint32_t start, size, dataLength;
};

// The directory of the parts as one erase block: an entry each, erased flash after.
std::string FisDirectory(std::span<const FisPart> parts, uint32_t block = 0x10000);
// A flash of flashSize erased bytes, partition i holding Pattern(dataLength, seed + i)
// and the last one the directory.
std::string FisFlash(std::span<const FisPart> parts, size_t flashSize, int seed = 100);
// The emulator's "mtd" control text for the parts' windows.
std::string FisWindows(std::span<const FisPart> parts, uint32_t eraseSize = 0x10000);

// The standard layout on 64 KiB blocks, the directory last, before and after an update
// whose rd.bin needs a fifth block, which AllLib.tgz lends: rd.gz grows, AllLib.tgz
// moves up.
constexpr uint32_t kFisBlock = 0x10000;
extern const FisPart kFisOld[8];
extern const FisPart kFisNew[8];
// That update's package: zImage, rd.bin and AllLib.tgz.
std::map<std::string, std::string> FisImages();
// The 0x110000-byte flash before the update, and after it with the package written.
std::string FisOldFlash();
std::string FisNewFlash();

// The MSys flash of 967 units of 16 KiB, partitions in a row from unit 0.
constexpr uint32_t kMSysUnit = 16384;
struct MSysPart {
	uint32_t units, dataLength;
};
// Before and after an update whose rd.bin needs a ninth unit, which zImage (six units
// of image in eight) lends.
extern const MSysPart kMSysOld[8];
extern const MSysPart kMSysGrown[8];
uint32_t MSysStart(std::span<const MSysPart> parts, int i);
// That update's package: zImage and rd.bin.
std::map<std::string, std::string> MSysImages();
// The flash as the driver formats it, partition i holding Pattern(dataLength, 200 + i);
// and after the update, the package's images and the other partitions moved whole.
std::string MSysOldFlash();
std::string MSysGrownFlash();
// The emulator's "mtd" control text for the parts' windows, with or without the data
// lengths.
std::string MSysWindows(std::span<const MSysPart> parts, bool withLength);
// Start and size of every window the emulator has, without the data lengths that the
// driver counts itself: MSysWindows(parts, false) of the layout on the flash.
std::string MSysPlaces();

} // namespace testkit::flash

#endif

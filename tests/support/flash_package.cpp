/*
 * Builds the flash engine tests' fixtures: byte patterns that show their seed and offset, a
 * package directory loaded into the engine's global tables, syslog lines with line numbers masked,
 * and whole flash images and emulator window texts for the FIS and MSys layouts before and after
 * an update. FIS images come from FisFlash over kFisOld, and FisNewFlash overwrites three windows
 * with the package images before rewriting the directory. MSys images place partitions back to
 * back, each at the offset MSysStart computes.
 */
#include "flash_package.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

#include "appliance.h"
#include "patch.h"
#include "updater.h"

namespace testkit::flash {

std::string Pattern(size_t len, int seed)
{
	std::string s(len, '\0');
	for (size_t i = 0; i < len; i++)
		s[i] = (char)((i * 7 + i / 251 + seed * 31) & 0xFF);
	return s;
}

void LoadPackage(const std::string &dir, const std::map<std::string, std::string> &images)
{
	MakeDirs(dir);
	for (const auto &[name, data] : images)
		WriteFile(dir + "/" + name, data);
	// The length check precedes strcpy, so dir plus its terminator must fit in gszPackageDir.
	if (chdir(dir.c_str()) != 0 || dir.size() >= sizeof gszPackageDir)
		throw std::runtime_error("cannot enter " + dir);
	strcpy(gszPackageDir, dir.c_str());
	strcpy(gszVolumePath, "/volume1");
	strcpy(gszDevMtdPartition, "/dev/mtd7");
	gGroupUpdate = 0;
	// Matches the eight partitions of the standard tables copied below.
	gPatchCount = 8;
	// The tables are zeroed whole before the standard entries are copied over their start.
	memset(gPatchInfoTable, 0, sizeof gPatchInfoTable);
	memset(gMtdDevTable, 0, sizeof gMtdDevTable);
	memcpy(gPatchInfoTable, gStdPatchInfoTable, sizeof gStdPatchInfoTable);
	memcpy(gMtdDevTable, gStdMtdDevTable, sizeof gStdMtdDevTable);
}

std::vector<std::string> Logged(Syslog &log)
{
	std::vector<std::string> out;
	for (std::string m : log.Messages()) {
		// Only a '(' or ':' that comes before the first blank or '[' (within the leading word) is
		// masked; at least one digit must follow it, closed by ')' after '(' or by '(' after ':'.
		size_t open = m.find_first_of("(:");
		if (open != std::string::npos && m.find_first_of(" [") > open) {
			size_t end = m.find_first_not_of("0123456789", open + 1);
			if (end > open + 1 && end != std::string::npos && m[end] == (m[open] == '(' ? ')' : '('))
				m = m.substr(0, open + 1) + "L" + m.substr(end);
		}
		out.push_back(m);
	}
	return out;
}

std::string Read(const std::string &path)
{
	return ReadFile(path).value_or("<missing>");
}

std::string FisDirectory(std::span<const FisPart> parts, uint32_t block)
{
	std::string dir;
	for (const FisPart &p : parts)
		dir += appliance::FisEntry(p.name, p.start, p.size, p.dataLength);
	// The entries must fit in block; the rest is padded with 0xFF as erased flash.
	return dir + std::string(block - dir.size(), '\xFF');
}

std::string FisFlash(std::span<const FisPart> parts, size_t flashSize, int seed)
{
	std::string image(flashSize, '\xFF');
	// Every part but the last holds its pattern over dataLength, the rest of its window left
	// erased; the last part's whole window is the directory. parts must not be empty.
	for (size_t i = 0; i + 1 < parts.size(); i++)
		image.replace(parts[i].start, parts[i].dataLength, Pattern(parts[i].dataLength, seed + (int)i));
	const FisPart &last = parts.back();
	image.replace(last.start, last.size, FisDirectory(parts, last.size));
	return image;
}

std::string FisWindows(std::span<const FisPart> parts, uint32_t eraseSize)
{
	char line[64];
	snprintf(line, sizeof line, "erasesize 0x%08X\n", eraseSize);
	std::string text = line;
	for (size_t i = 0; i < parts.size(); i++) {
		// For example kFisOld[1] gives "mtd1 0x00020000 0x00040000".
		snprintf(line, sizeof line, "mtd%zu 0x%08X 0x%08X\n", i, parts[i].start, parts[i].size);
		text += line;
	}
	return text;
}

// Windows run back to back from 0; the directory at 0x100000 ends at 0x110000, the size of
// FisOldFlash.
const FisPart kFisOld[8] = {
	{"RedBoot", 0x000000, 0x20000, 0x8000},
	{"zImage", 0x020000, 0x40000, 0x30000},
	{"rd.gz", 0x060000, 0x40000, 0x38000},
	{"AllLib.tgz", 0x0A0000, 0x30000, 0x28000},
	{"vendor", 0x0D0000, 0x10000, 0x4000},
	{"zepacfg", 0x0E0000, 0x10000, 0x2000},
	{"RedBoot Config", 0x0F0000, 0x10000, 0x1000},
	{"FIS Directory", 0x100000, 0x10000, 0x10000},
};

// rd.gz grows to 0x50000 and ends at 0xB0000, where AllLib.tgz now starts and, shrunk to 0x20000,
// ends at 0xD0000, so vendor and everything after keep their places. Data lengths equal the
// FisImages sizes.
const FisPart kFisNew[8] = {
	kFisOld[0],
	{"zImage", 0x020000, 0x40000, 0x38000},
	{"rd.gz", 0x060000, 0x50000, 0x48000},
	{"AllLib.tgz", 0x0B0000, 0x20000, 0x10000},
	kFisOld[4], kFisOld[5], kFisOld[6], kFisOld[7],
};

std::map<std::string, std::string> FisImages()
{
	return {{"zImage", Pattern(0x38000, 1)}, {"rd.bin", Pattern(0x48000, 2)},
	        {"AllLib.tgz", Pattern(0x10000, 3)}};
}

std::string FisOldFlash()
{
	return FisFlash(kFisOld, 0x110000);
}

std::string FisNewFlash()
{
	std::string image = FisOldFlash();
	auto images = FisImages();
	// Index 0 is unused; the loop covers partitions 1 to 3, rd.bin going into the rd.gz window.
	const char *files[] = {nullptr, "zImage", "rd.bin", "AllLib.tgz"};
	for (int i = 1; i <= 3; i++) {
		std::string part(kFisNew[i].size, '\xFF');
		part.replace(0, images[files[i]].size(), images[files[i]]);
		image.replace(kFisNew[i].start, kFisNew[i].size, part);
	}
	// The directory keeps its place at 0x100000 and now describes kFisNew.
	image.replace(kFisOld[7].start, kFisBlock, FisDirectory(kFisNew));
	return image;
}

// Both layouts total 28 units. Old starts are 0, 2, 10, 18, 24...; grown starts are 0, 2, 9,
// 18..., so from partition 3 on, nothing moves.
const MSysPart kMSysOld[8] = {{2, 0x6000}, {8, 0x1C000}, {8, 0x1E000}, {6, 0x14000},
                              {1, 0x3000}, {1, 0x2000}, {1, 0x1000}, {1, 0x4000}};
const MSysPart kMSysGrown[8] = {{2, 0}, {7, 0}, {9, 0}, {6, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};

// Sums the units before partition i; for kMSysOld and i 2, that is 10 units, or 0x28000.
uint32_t MSysStart(std::span<const MSysPart> parts, int i)
{
	uint32_t start = 0;
	for (int k = 0; k < i; k++)
		start += parts[k].units * kMSysUnit;
	return start;
}

std::map<std::string, std::string> MSysImages()
{
	// zImage is six units (0x18000) and rd.bin nine (0x24000).
	return {{"zImage", Pattern(0x18000, 1)}, {"rd.bin", Pattern(0x24000, 2)}};
}

std::string MSysOldFlash()
{
	std::string image(967 * kMSysUnit, '\xFF');
	for (int i = 0; i < 8; i++)
		image.replace(MSysStart(kMSysOld, i), kMSysOld[i].dataLength,
		              Pattern(kMSysOld[i].dataLength, 200 + i));
	return image;
}

std::string MSysGrownFlash()
{
	std::string old = MSysOldFlash(), image(967 * kMSysUnit, '\xFF');
	auto images = MSysImages();
	for (int i = 0; i < 8; i++) {
		std::string data = i == 1   ? images["zImage"]
		                   : i == 2 ? images["rd.bin"]
		                            : old.substr(MSysStart(kMSysOld, i), kMSysOld[i].units * kMSysUnit);
		image.replace(MSysStart(kMSysGrown, i), data.size(), data);
	}
	return image;
}

std::string MSysWindows(std::span<const MSysPart> parts, bool withLength)
{
	std::string text;
	char line[64];
	for (size_t i = 0; i < parts.size(); i++) {
		// For kMSysOld, partition 2 prints "mtd2 0x00028000 0x00020000".
		snprintf(line, sizeof line, "mtd%zu 0x%08X 0x%08X", i, MSysStart(parts, (int)i),
		         parts[i].units * kMSysUnit);
		text += line;
		if (withLength) {
			snprintf(line, sizeof line, " 0x%08X", parts[i].dataLength);
			text += line;
		}
		text += "\n";
	}
	return text;
}

std::string MSysPlaces()
{
	std::string out, all = appliance::Get("mtd");
	for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
		std::string line = all.substr(at, end - at);
		if (line.compare(0, 3, "mtd") == 0)
			out += line.substr(0, 26) + "\n";
	}
	return out;
}

} // namespace testkit::flash

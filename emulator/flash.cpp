// The boot flash as the appliance's MTD driver shows it: NOR flash whose writes can
// only clear bits, erased in whole blocks to 0xFF, with a lock bit per block; or, when
// the kernel reports MSys flash, a flash whose driver partitions it in 16 KiB units and
// takes plain overwrites. The vendor requests rewrite a FIS directory entry and move a
// partition's window.
#include "appliance.h"
#include "../platform/platform_requests.h"
#include "../sdk/base/byte_order.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace emu {
namespace {

// The vendor requests' fields, as the little-endian appliance lays them.
using molb::GetLE32;
using molb::PutLE32;

std::string Dev(int n)
{
	return "mtd" + std::to_string(n);
}

std::string Hex(uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof buf, "0x%08X", v);
	return buf;
}

// A fresh chip reads erased wherever the test's image does not reach.
void Cover(uint64_t end)
{
	Appliance &a = State();
	if (a.flash.size() < end)
		a.flash.resize(end, 0xFF);
	size_t blocks = (a.flash.size() + a.eraseSize - 1) / a.eraseSize;
	if (a.locked.size() < blocks)
		a.locked.resize(blocks, false);
}

bool AnyLocked(uint64_t from, uint64_t len)
{
	Appliance &a = State();
	Cover(from + len);
	for (uint64_t b = from / a.eraseSize; len && b <= (from + len - 1) / a.eraseSize; b++) {
		if (a.locked[b])
			return true;
	}
	return false;
}

// The requests take {start, length} within the device.
bool InDevice(const Partition &p, uint32_t start, uint32_t len)
{
	return (uint64_t)start + len <= p.size;
}

bool TakeCorrupt(const std::string &device)
{
	bool hit = false;
	for (Rule &r : State().rules) {
		if (r.corrupt && (r.device == "*" || r.device == device) && ++r.seen == r.nth)
			hit = true;
	}
	return hit;
}

int Erase(int n, const erase_info_user &e)
{
	Appliance &a = State();
	Partition &p = a.mtd[n];
	uint32_t block = a.MSys() ? kMSysUnit : a.eraseSize;
	if (!InDevice(p, e.start, e.length) || e.length == 0 || e.start % block || e.length % block)
		return Fail(EINVAL);
	if (AnyLocked(p.start + e.start, e.length))
		return Fail(EROFS); // what a CFI chip answers for a protected block
	std::fill_n(a.flash.begin() + p.start + e.start, e.length, 0xFF);
	return 0;
}

int Lock(int n, const erase_info_user &e, bool lock)
{
	Appliance &a = State();
	Partition &p = a.mtd[n];
	if (!InDevice(p, e.start, e.length))
		return Fail(EINVAL);
	uint64_t from = p.start + e.start;
	Cover(from + e.length);
	for (uint64_t b = from / a.eraseSize; e.length && b <= (from + e.length - 1) / a.eraseSize; b++)
		a.locked[b] = lock;
	return 0;
}

// The driver finds the entry by name in the directory partition it was asked on and
// rewrites its place fields itself (it erases and reprograms the block on its own).
int ModifyFisEntry(int n, const uint8_t *rec)
{
	Appliance &a = State();
	Partition &p = a.mtd[n];
	if (rec[15] != 0)
		return Fail(EINVAL);
	Cover((uint64_t)p.start + p.size);
	for (uint32_t off = 0; off + 256 <= p.size; off += 256) {
		uint8_t *entry = &a.flash[p.start + off];
		if (entry[0] == 0xFF)
			break;
		if (strncmp((const char *)entry, (const char *)rec, 16) == 0) {
			PutLE32(entry + 16, GetLE32(rec + 16)); // flash_base
			PutLE32(entry + 24, GetLE32(rec + 20)); // size
			PutLE32(entry + 32, GetLE32(rec + 24)); // data_length
			return 0;
		}
	}
	return Fail(ENOENT);
}

int ModifyPartSize(int n, const uint8_t *rec)
{
	Appliance &a = State();
	uint32_t start = GetLE32(rec), size = GetLE32(rec + 4);
	if (start % a.eraseSize || size % a.eraseSize || (uint64_t)start + size > a.flash.size())
		return Fail(EINVAL);
	a.mtd[n].start = start;
	a.mtd[n].size = size;
	return 0;
}

int MSysFormat(uint32_t units)
{
	Appliance &a = State();
	if (units == 0 || (uint64_t)units * kMSysUnit > a.flash.size())
		return Fail(EINVAL);
	std::fill(a.flash.begin(), a.flash.end(), 0xFF);
	for (Partition &p : a.mtd)
		p.dataLength = 0;
	a.msysUnits = units;
	return 0;
}

int MSysSetLayout(const uint32_t *units)
{
	Appliance &a = State();
	uint64_t total = 0;
	for (int i = 0; i < kMtdCount; i++)
		total += units[i];
	if (a.msysUnits == 0 || total > a.msysUnits)
		return Fail(EINVAL);
	uint32_t start = 0;
	for (int i = 0; i < kMtdCount; i++) {
		a.mtd[i] = Partition{true, start, units[i] * kMSysUnit, 0};
		start += units[i] * kMSysUnit;
	}
	return 0;
}

} // namespace

uint32_t MtdSize(int n)
{
	return State().mtd[n].present ? State().mtd[n].size : 0;
}

int MtdOpen(int n, int flags)
{
	int mode = flags & O_ACCMODE;
	if (int err = Admit(Dev(n), "open", mode == O_RDONLY ? "r" : mode == O_WRONLY ? "w" : "rw"))
		return Fail(err);
	return State().mtd[n].present ? 0 : Fail(ENODEV);
}

void MtdClose(int n)
{
	State().log += Dev(n) + " close\n";
}

long MtdRead(int n, char *buf, size_t len, off_t off)
{
	Partition &p = State().mtd[n];
	if (int err = Admit(Dev(n), "read", Hex(off) + " " + std::to_string(len)))
		return Fail(err);
	if (!p.present)
		return Fail(ENODEV);
	if (off >= p.size)
		return 0;
	size_t count = std::min<uint64_t>(len, p.size - off);
	Cover((uint64_t)p.start + p.size);
	memcpy(buf, &State().flash[p.start + off], count);
	return count;
}

long MtdWrite(int n, const char *buf, size_t len, off_t off)
{
	Appliance &a = State();
	Partition &p = a.mtd[n];
	if (int err = Admit(Dev(n), "write", Hex(off) + " " + std::to_string(len)))
		return Fail(err);
	if (!p.present)
		return Fail(ENODEV);
	if (off >= p.size)
		return Fail(ENOSPC); // as the MTD character device at its end
	size_t count = std::min<uint64_t>(len, p.size - off);
	if (AnyLocked(p.start + off, count))
		return Fail(EROFS);
	std::vector<uint8_t> data(buf, buf + count);
	if (TakeCorrupt(Dev(n))) {
		// A stray programmed bit: the first byte with a set bit loses its lowest one.
		auto it = std::find_if(data.begin(), data.end(), [](uint8_t b) { return b != 0; });
		if (it != data.end())
			*it &= *it - 1;
	}
	bool cut = a.powerBytes >= 0 && (long)count > a.powerBytes;
	size_t stored = cut ? a.powerBytes : count;
	if (a.powerBytes >= 0)
		a.powerBytes -= stored;
	uint8_t *dst = &a.flash[p.start + off];
	for (size_t i = 0; i < stored; i++)
		dst[i] = a.MSys() ? data[i] : dst[i] & data[i];
	if (a.MSys())
		p.dataLength = std::max<uint64_t>(p.dataLength, off + stored);
	if (cut) {
		a.powerOff = true;
		return Fail(EIO);
	}
	return count;
}

int MtdIoctl(int n, unsigned cmd, void *data)
{
	Appliance &a = State();
	Partition &p = a.mtd[n];
	auto *erase = (erase_info_user *)data;
	auto *bytes = (uint8_t *)data;
	std::string name, args;
	switch (cmd) {
	case MEMGETINFO: name = "MEMGETINFO"; break;
	case MEMERASE: name = "MEMERASE"; break;
	case MEMLOCK: name = "MEMLOCK"; break;
	case MEMUNLOCK: name = "MEMUNLOCK"; break;
	case 0x401C4D17: name = "MEMMODIFYFISENTRY"; break;
	case 0x40084D16: name = "MEMMODIFYPARTSIZE"; break;
	case EMU_MEMMSYSFORMAT: name = "MEMMSYSFORMAT"; break;
	case EMU_MEMMSYSSETLAYOUT: name = "MEMMSYSSETLAYOUT"; break;
	case EMU_MEMMSYSGETLAYOUT: name = "MEMMSYSGETLAYOUT"; break;
	default: name = "ioctl"; args = Hex(cmd); break;
	}
	if (cmd == MEMERASE || cmd == MEMLOCK || cmd == MEMUNLOCK)
		args = Hex(erase->start) + " " + Hex(erase->length);
	else if (cmd == 0x401C4D17)
		args = "\"" + std::string((const char *)bytes, strnlen((const char *)bytes, 16)) + "\" " +
		       Hex(GetLE32(bytes + 16)) + " " + Hex(GetLE32(bytes + 20)) + " " + Hex(GetLE32(bytes + 24));
	else if (cmd == 0x40084D16)
		args = Hex(GetLE32(bytes)) + " " + Hex(GetLE32(bytes + 4));
	else if (cmd == EMU_MEMMSYSFORMAT)
		args = std::to_string(*(uint32_t *)data);
	else if (cmd == EMU_MEMMSYSSETLAYOUT)
		for (int i = 0; i < kMtdCount; i++)
			args += (i ? " " : "") + std::to_string(((uint32_t *)data)[i]);
	if (int err = Admit(Dev(n), name, args))
		return Fail(err);
	if (!p.present)
		return Fail(ENODEV);
	bool msysRequest = cmd == EMU_MEMMSYSFORMAT || cmd == EMU_MEMMSYSSETLAYOUT ||
	                   cmd == EMU_MEMMSYSGETLAYOUT;
	if (msysRequest && (!a.MSys() || n != 0))
		return Fail(ENOTTY);
	switch (cmd) {
	case MEMGETINFO: {
		mtd_info_user info{};
		info.type = a.MSys() ? MTD_NANDFLASH : MTD_NORFLASH;
		info.flags = a.MSys() ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
		info.size = p.size;
		info.erasesize = a.MSys() ? kMSysUnit : a.eraseSize;
		info.writesize = a.MSys() ? 512 : 1;
		memcpy(data, &info, sizeof info);
		return 0;
	}
	case MEMERASE:
		return Erase(n, *erase);
	case MEMLOCK:
	case MEMUNLOCK:
		return Lock(n, *erase, cmd == MEMLOCK);
	case 0x401C4D17:
		return ModifyFisEntry(n, bytes);
	case 0x40084D16:
		return ModifyPartSize(n, bytes);
	case EMU_MEMMSYSFORMAT:
		return MSysFormat(*(uint32_t *)data);
	case EMU_MEMMSYSSETLAYOUT:
		return MSysSetLayout((const uint32_t *)data);
	case EMU_MEMMSYSGETLAYOUT:
		for (int i = 0; i < kMtdCount; i++) {
			PutLE32(bytes + 8 * i, a.mtd[i].present ? a.mtd[i].size : 0);
			PutLE32(bytes + 8 * i + 4, a.mtd[i].present ? a.mtd[i].dataLength : 0);
		}
		return 0;
	}
	return Fail(ENOTTY);
}

} // namespace emu

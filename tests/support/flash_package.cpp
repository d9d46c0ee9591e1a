#include "flash_package.h"

#include <string.h>
#include <unistd.h>

#include <stdexcept>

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
	if (chdir(dir.c_str()) != 0 || dir.size() >= sizeof gszPackageDir)
		throw std::runtime_error("cannot enter " + dir);
	strcpy(gszPackageDir, dir.c_str());
	strcpy(gszVolumePath, "/volume1");
	strcpy(gszDevMtdPartition, "/dev/mtd7");
	gGroupUpdate = 0;
	gPatchCount = 8;
	memset(gPatchInfoTable, 0, sizeof gPatchInfoTable);
	memset(gMtdDevTable, 0, sizeof gMtdDevTable);
	memcpy(gPatchInfoTable, gStdPatchInfoTable, sizeof gStdPatchInfoTable);
	memcpy(gMtdDevTable, gStdMtdDevTable, sizeof gStdMtdDevTable);
}

std::vector<std::string> Logged(Syslog &log)
{
	std::vector<std::string> out;
	for (std::string m : log.Messages()) {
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

} // namespace testkit::flash

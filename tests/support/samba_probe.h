// Reading files back in tests the way Samba and Berkeley DB's tools read them: smb.conf
// through testparm, the SMB password file through pdbedit, the share index through
// db5.3_dump.
#ifndef ZEPA_SAMBA_PROBE_H
#define ZEPA_SAMBA_PROBE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit.h"

namespace testkit::samba {

// The SMB password file as Samba's pdbedit lists it ("-L -w"); nullopt when pdbedit
// refuses the file.
inline std::optional<std::string> PdbeditList(const std::string &smbpasswd)
{
	MakeDirs("/tmp/samba");
	WriteFile("/tmp/smb-check.conf",
	          "[global]\npassdb backend = smbpasswd:" + smbpasswd +
	              "\nlanman auth = yes\nlock directory = /tmp/samba\nstate directory = /tmp/samba\n"
	              "cache directory = /tmp/samba\nprivate dir = /tmp/samba\npid directory = /tmp/samba\n");
	if (Shell("pdbedit -s /tmp/smb-check.conf -L -w >/tmp/pdbedit.out 2>/dev/null") != 0)
		return std::nullopt;
	return ReadFile("/tmp/pdbedit.out");
}

// The keys as db5.3_dump -p prints them (key line, value line), without the leading blank.
inline std::vector<std::string> DumpKeys(const std::string &path)
{
	std::vector<std::string> keys;
	std::string out = Output("db5.3_dump -p " + path + " 2>/dev/null");
	size_t at = out.find("HEADER=END\n");
	if (at == std::string::npos)
		return keys;
	out = out.substr(at + 11);
	bool key = true;
	for (size_t nl; (nl = out.find('\n')) != std::string::npos; out = out.substr(nl + 1)) {
		std::string line = out.substr(0, nl);
		if (line == "DATA=END")
			break;
		if (key)
			keys.push_back(line.substr(1));
		key = !key;
	}
	return keys;
}

// A list as Samba reads it: items apart at blanks, a quoted item whole.
inline std::vector<std::string> SambaList(const std::string &value)
{
	std::vector<std::string> items;
	std::string cur;
	bool quoted = false, any = false;
	for (char c : value) {
		if (c == '"') {
			quoted = !quoted;
			any = true;
		} else if ((c == ' ' || c == ',') && !quoted) {
			if (any || !cur.empty())
				items.push_back(cur);
			cur.clear();
			any = false;
		} else {
			cur += c;
		}
	}
	if (any || !cur.empty())
		items.push_back(cur);
	return items;
}

// What testparm reads from a file: section -> key -> value; "!" holds its exit status.
using Parsed = std::map<std::string, std::map<std::string, std::string>>;
inline Parsed Testparm(const std::string &path)
{
	Parsed parsed;
	// testparm fails without the directories a Samba install has
	for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"})
		MakeDirs(dir);
	std::string out = Output("testparm -s " + path + " 2>/dev/null; echo \"!$?\"");
	std::string section;
	for (size_t nl; (nl = out.find('\n')) != std::string::npos; out = out.substr(nl + 1)) {
		std::string line = out.substr(0, nl);
		if (line.rfind("!", 0) == 0)
			parsed["!"]["status"] = line.substr(1);
		else if (line.size() > 2 && line[0] == '[' && line.back() == ']')
			section = line.substr(1, line.size() - 2);
		else if (!section.empty() && line.size() > 1 && line[0] == '\t') {
			size_t eq = line.find(" = ");
			if (eq != std::string::npos)
				parsed[section][line.substr(1, eq - 1)] = line.substr(eq + 3);
		}
	}
	return parsed;
}

} // namespace testkit::samba

#endif

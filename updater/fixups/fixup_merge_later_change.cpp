// The fix-ups' own edits taken out of a file that someone changed after them, the later
// change kept: the crontab by its commands, the key files by section and key.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixup_files_private.h"

namespace {

using Id = std::pair<std::string, std::string>; // section (its header line), key
using Text = std::optional<std::string>;        // a line with its end, or none

struct Unit {
	Id id;
	std::string line;
};

constexpr char kHeader[] = "[";

std::string_view Trim(std::string_view s)
{
	const char *blanks = " \t\r";
	size_t from = s.find_first_not_of(blanks);
	if (from == std::string_view::npos)
		return {};
	return s.substr(from, s.find_last_not_of(blanks) - from + 1);
}

// A job line of the crontab counts by its command (what follows the five time fields and
// the user), so that its schedule is its value; a variable, a comment or a blank line by
// its text.
std::string CronKey(std::string_view bare)
{
	std::string_view rest = Trim(bare);
	if (rest.empty() || rest.front() == '#')
		return "\1" + std::string(bare);
	for (int field = 0; field < 6; field++) {
		size_t end = rest.find_first_of(" \t");
		if (end == std::string_view::npos || (field == 0 && rest.substr(0, end).find('=') !=
		                                                        std::string_view::npos))
			return "\1" + std::string(bare);
		rest = Trim(rest.substr(end));
	}
	return rest.empty() ? "\1" + std::string(bare) : "cmd " + std::string(rest);
}

// A line of a key file counts by its key; one without '=' by its text.
std::string KeyOf(std::string_view bare)
{
	std::string_view text = Trim(bare);
	size_t eq = text.find('=');
	if (text.empty() || text.front() == '#' || eq == std::string_view::npos)
		return "\1" + std::string(bare);
	return "=" + std::string(Trim(text.substr(0, eq)));
}

// The lines of a text, each with its section and key; a key that comes again in its
// section counts apart by its place among them.
std::vector<Unit> Parse(const std::string &text, bool crontab)
{
	std::vector<Unit> units;
	std::map<Id, int> seen;
	std::string section;
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
		at = end == std::string::npos ? text.size() : end + 1;
		std::string_view bare = Trim(line);
		std::string key;
		if (!crontab && bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
			section = std::string(bare);
			key = kHeader;
		} else {
			key = crontab ? CronKey(line.substr(0, line.find('\n'))) : KeyOf(line.substr(0, line.find('\n')));
		}
		int n = seen[{section, key}]++;
		if (n > 0)
			key += "\2" + std::to_string(n);
		units.push_back({{section, key}, line});
	}
	return units;
}

std::map<Id, std::string> Lines(const std::vector<Unit> &units)
{
	std::map<Id, std::string> lines;
	for (const Unit &u : units)
		lines.emplace(u.id, u.line);
	return lines;
}

Text Find(const std::map<Id, std::string> &lines, const Id &id)
{
	auto it = lines.find(id);
	return it == lines.end() ? Text() : Text(it->second);
}

// The ids of each section in a file's order.
std::map<std::string, std::vector<Id>> Sections(const std::vector<Unit> &units)
{
	std::map<std::string, std::vector<Id>> sections;
	for (const Unit &u : units)
		sections[u.id.first].push_back(u.id);
	return sections;
}

// Puts what only now has into order: each before the next of now's that is already
// placed, or last.
template <typename T>
void PlaceNew(std::vector<T> &placed, const std::vector<T> &nowOrder, const std::set<T> &fresh)
{
	const std::set<T> anchors(placed.begin(), placed.end());
	std::map<T, std::vector<T>> before;
	std::vector<T> pending;
	for (const T &t : nowOrder) {
		if (fresh.count(t)) {
			pending.push_back(t);
		} else if (anchors.count(t) && !pending.empty()) {
			std::vector<T> &to = before[t];
			to.insert(to.end(), pending.begin(), pending.end());
			pending.clear();
		}
	}
	std::vector<T> out;
	for (const T &t : placed) {
		if (auto it = before.find(t); it != before.end())
			out.insert(out.end(), it->second.begin(), it->second.end());
		out.push_back(t);
	}
	out.insert(out.end(), pending.begin(), pending.end());
	placed.swap(out);
}

} // namespace

bool UPDTFixupMerge(const std::string &path, const std::string *kept,
                    const std::vector<std::string> &lefts, const std::string &now,
                    std::string &out)
{
	const bool crontab = path == ZEPA_CRONTAB_FILE;
	const std::vector<Unit> keptUnits = kept ? Parse(*kept, crontab) : std::vector<Unit>();
	const std::vector<Unit> nowUnits = Parse(now, crontab);
	const std::map<Id, std::string> o = Lines(keptUnits), n = Lines(nowUnits);
	std::vector<std::map<Id, std::string>> l;
	std::set<Id> ids;
	for (const std::string &text : lefts) {
		l.push_back(Lines(Parse(text, crontab)));
		for (const auto &[id, line] : l.back())
			ids.insert(id);
	}
	for (const auto *lines : {&o, &n})
		for (const auto &[id, line] : *lines)
			ids.insert(id);
	std::set<Id> users, touched;
	for (const Id &id : ids)
		for (const auto &left : l)
			if (Find(left, id) != Find(o, id))
				touched.insert(id);
	// What the later change was made on: what the last rename left, or the one before it
	// (the kept file before the first) when a kill came between the record of the last and
	// its rename. Every line the fix-ups changed as it was kept is what a put back cut off
	// after it wrote the file left: the kept file is then what the change was made on.
	std::vector<const std::map<Id, std::string> *> bases;
	if (l.size() < 2)
		bases.push_back(&o);
	for (size_t i = l.size() > 2 ? l.size() - 2 : 0; i < l.size(); i++)
		bases.push_back(&l[i]);
	bool putBack = true;
	for (const Id &id : touched)
		putBack = putBack && Find(n, id) == Find(o, id);
	if (putBack && l.size() >= 2)
		bases.push_back(&o);

	// Whose each line is: the later change's when now holds what it did not hold where
	// that change was made.
	std::set<std::string> dropped; // sections whose header the later change removed
	for (const Id &id : ids) {
		const Text kn = Find(n, id);
		bool ours = false;
		for (const auto *base : bases)
			ours = ours || kn == Find(*base, id);
		if (!ours)
			users.insert(id);
		if (!ours && id.second == kHeader && !kn)
			dropped.insert(id.first);
	}
	std::map<Id, std::string> result;
	for (const Id &id : ids) {
		if (dropped.count(id.first))
			continue;
		if (users.count(id) && touched.count(id))
			return false;
		if (Text t = users.count(id) ? Find(n, id) : Find(o, id))
			result.emplace(id, *t);
	}
	// A line of the later change in a section that goes (one a fix-up made) would stand
	// under the section before it.
	for (const auto &[id, line] : result)
		if (!id.first.empty() && !result.count({id.first, kHeader}))
			return false;

	// The kept file's order, with what only the later change holds where it put it.
	std::vector<std::string> sections, nowSections;
	for (const Unit &u : keptUnits)
		if (std::find(sections.begin(), sections.end(), u.id.first) == sections.end())
			sections.push_back(u.id.first);
	std::set<std::string> freshSections;
	for (const Unit &u : nowUnits) {
		if (std::find(nowSections.begin(), nowSections.end(), u.id.first) != nowSections.end())
			continue;
		nowSections.push_back(u.id.first);
		if (std::find(sections.begin(), sections.end(), u.id.first) == sections.end())
			freshSections.insert(u.id.first);
	}
	PlaceNew(sections, nowSections, freshSections);
	out.clear();
	std::map<std::string, std::vector<Id>> keptSections = Sections(keptUnits),
	                                       nowBySection = Sections(nowUnits);
	for (const std::string &section : sections) {
		std::vector<Id> order = keptSections[section];
		const std::vector<Id> &nowOrder = nowBySection[section];
		std::set<Id> fresh;
		for (const Id &id : nowOrder)
			if (!o.count(id))
				fresh.insert(id);
		PlaceNew(order, nowOrder, fresh);
		for (const Id &id : order) {
			auto it = result.find(id);
			if (it == result.end())
				continue;
			if (!out.empty() && out.back() != '\n')
				out += '\n';
			out += it->second;
		}
	}
	return true;
}

// The imported domain user list from arbitrary bytes: every line with a ':' whose text
// before the last ':' holds a backslash becomes one domain user under its upper-cased
// name, nothing else enters the index, and the import is stamped.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "molb_error.h"
#include "molb_unicode.h"
#include "zepa_bdb.h"
#include "zepa_user_db.h"

namespace {

const char kIndex[] = "/tmp/domainfuzz.name.0844";

void LaySettings()
{
	static bool laid = false;
	if (laid)
		return;
	mkdir("/usr/zepa/etc", 0755);
	mkdir("/usr/zepa/etc/private", 0755);
	fuzz::Lay("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=domain\n\tworkgroup=DOM\n");
	fuzz::Lay("/etc/zepainfo.conf", "codepage=\"enu\"\nrunsamba=\"yes\"\n");
	laid = true;
}

// What the import must store: upper-cased key -> record.
std::map<std::string, std::string> Model(std::string_view file)
{
	std::map<std::string, std::string> users;
	size_t pos = 0;
	while (pos < file.size()) {
		size_t nl = file.find('\n', pos);
		size_t end = nl == std::string_view::npos ? file.size() : nl + 1;
		std::string line(file.substr(pos, end - pos));
		pos = end;
		line.resize(strlen(line.c_str()));
		size_t colon = line.rfind(':');
		if (colon == std::string::npos)
			continue;
		std::string name = line.substr(0, colon);
		if (name.find('\\') == std::string::npos)
			continue;
		char key[984];
		int32_t cb = MOLBUnicodeUTF8StrUpper(name.c_str(), key, sizeof key);
		if (cb < 0 || cb >= (int32_t)sizeof key)
			continue;
		users[std::string(key, cb + 1)] = name + ":x:-1:-1:::";
	}
	return users;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	LaySettings();
	std::string_view file(reinterpret_cast<const char *>(data), size);
	fuzz::Lay("/usr/zepa/etc/private/domain_user", file);
	unlink(kIndex);
	ZEPABDB *pFile = ZEPABDbOpen(kIndex, O_RDWR | O_CREAT, 0);
	fuzz::Check(pFile != nullptr, "cannot open the index");
	fuzz::Check(UserDBDomainBuild(pFile) == 0, "import failed");
	const std::map<std::string, std::string> want = Model(file);

	std::map<std::string, std::string> have;
	void *key = nullptr, *rec = nullptr;
	int32_t cbKey = 0, cbRec = 0;
	fuzz::Check(ZEPABDbCursorSetType(pFile, BDB_CURSOR_FIRST) == 0, "cursor type");
	while (ZEPABDbCursorGet(pFile, 1, &key, &cbKey, &rec, &cbRec) == 0) {
		ZEPABDbCursorSetType(pFile, BDB_CURSOR_NEXT);
		std::string r(static_cast<char *>(rec), cbRec);
		fuzz::Check(cbRec > 0 && r.back() == '\0', "record without its NUL");
		r.pop_back();
		have[std::string(static_cast<char *>(key), cbKey)] = r;
	}
	fuzz::Check(MOLBErrorGet() == MOLB_ERR_DB_END, "walk failed");
	// a name that begins with '#' is stored, but walks pass over it like a meta record
	std::map<std::string, std::string> walked;
	for (const auto &[k, r] : want) {
		if (k[0] != '#') {
			walked[k] = r;
			continue;
		}
		void *got = nullptr;
		int cbGot = 0;
		fuzz::Check(ZEPABDbGet(pFile, k.data(), (int)k.size(), &got, &cbGot) == 0 &&
		                std::string(static_cast<char *>(got), cbGot) == r + '\0',
		            "name beginning with '#' not stored");
		ZEPABDbFree(got);
	}
	fuzz::Check(have == walked, "index differs from the list");
	fuzz::Check(ZEPABDbDomainIsNeedToRebuild(pFile) == 0, "import not stamped");
	ZEPABDbFree(key);
	ZEPABDbFree(rec);
	ZEPABDbClose(pFile);
	unlink(kIndex);
	return 0;
}

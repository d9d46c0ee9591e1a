// Section files from arbitrary bytes: the first line of the input is the section name,
// the rest the file. Reading, replacing and appending must agree with each other, a
// replace must keep every line that begins with '[', and no temporary may stay behind.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "fuzz_files.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_hash.h"

namespace {

const char kDir[] = "/tmp/secfuzz";
const char kPath[] = "/tmp/secfuzz/f";
const char kFormat[] = "\t%s=\"%s\"\n";

size_t BracketLines(const std::string &text)
{
	size_t n = 0;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '[' && (i == 0 || text[i - 1] == '\n'))
			n++;
	}
	return n;
}

// The pairs a reader sees, without those that comment lines give (their keys begin
// with '#' or ';' and are kept as comments, after the new pairs, by a replace).
std::map<std::string, std::string> Pairs(MOLBSZHASH *h)
{
	std::map<std::string, std::string> m;
	for (int32_t i = 0; i < h->cBuckets; i++) {
		const MOLBSZHASHPAIR &b = h->buckets[i];
		if (b.offKey == 0)
			continue;
		const char *k = reinterpret_cast<const char *>(h) + b.offKey;
		if (k[0] != '#' && k[0] != ';')
			m[k] = reinterpret_cast<const char *>(h) + b.offValue;
	}
	return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	mkdir(kDir, 0755);
	const auto [name, body] =
		fuzz::SplitNameAndFile(std::string_view(reinterpret_cast<const char *>(data), size));
	const std::string original(body);
	const size_t bodySize = original.size();

	// A line that names the section is a header.
	for (size_t i = 0; i < bodySize;) {
		const char *end = static_cast<const char *>(memchr(original.data() + i, '\n', bodySize - i));
		size_t len = end ? static_cast<size_t>(end - original.data()) - i + 1 : bodySize - i;
		int32_t header = MOLBFileIsSectionLine(original.data() + i, (int32_t)len);
		int32_t match = MOLBFileMatchSection(original.data() + i, (int32_t)len, name.c_str());
		fuzz::Check(match == 0 || (match == 1 && header == 1), "a match that is no header");
		i += len;
	}

	fuzz::Lay(kPath, body);
	MOLBSZHASH *h = MOLBSzHashAlloc(0);
	fuzz::Check(h != nullptr, "no hash");
	fuzz::Check(MOLBFileGetSection(kPath, name.c_str(), &h) >= 0, "read failed on a plain file");
	auto before = Pairs(h);

	int32_t set = ErrMOLBFileSetSection(kPath, name.c_str(), nullptr, h, kFormat);
	fuzz::CheckAlone(kDir);
	if (set == 1) {
		std::string after = fuzz::Read(kPath);
		fuzz::Check(BracketLines(after) == BracketLines(original), "a replace lost or added a '[' line");
		MOLBSZHASH *back = MOLBSzHashAlloc(0);
		fuzz::Check(MOLBFileGetSection(kPath, name.c_str(), &back) >= 0, "replaced file unreadable");
		fuzz::Check(Pairs(back) == before, "replaced pairs do not read back");
		MOLBSzHashFree(back);
	} else {
		fuzz::Check(set == 0 ? MOLBErrorGet() == MOLB_ERR_NOT_FOUND : MOLBErrorGet() == MOLB_ERR_BAD_PARAM,
		      "replace failed on a plain file");
		fuzz::Check(fuzz::Read(kPath) == original, "a failed replace changed the file");
	}
	MOLBSzHashFree(h);

	fuzz::Lay(kPath, body);
	MOLBSZHASH *one = MOLBSzHashAlloc(0);
	MOLBSzHashSetValue(&one, "path", "/volume1/x");
	int32_t added = ErrMOLBFileAddSection(kPath, name.c_str(), one, kFormat);
	if (added == 1) {
		std::string after = fuzz::Read(kPath);
		fuzz::Check(after.compare(0, original.size(), original) == 0, "an append changed what was there");
		MOLBSZHASH *back = MOLBSzHashAlloc(0);
		fuzz::Check(MOLBFileGetSection(kPath, name.c_str(), &back) == 1, "appended section not read back");
		fuzz::Check(Pairs(back) == Pairs(one), "appended pair not read back");
		MOLBSzHashFree(back);
	} else {
		fuzz::Check(added == 0 || MOLBErrorGet() == MOLB_ERR_BAD_PARAM, "append failed on a plain file");
		fuzz::Check(added != 0 || set != 0, "append saw a section that replace did not");
		fuzz::Check(fuzz::Read(kPath) == original, "an append that wrote nothing changed the file");
	}
	MOLBSzHashFree(one);
	unlink(kPath);
	return 0;
}

// Section files from arbitrary bytes: the first line of the input is the section name,
// the rest the file. Reading, replacing and appending must agree with each other, a
// replace must keep every line that begins with '[', and no temporary may stay behind.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "molb_error.h"
#include "molb_file.h"
#include "molb_hash.h"

namespace {

const char kDir[] = "/tmp/secfuzz";
const char kPath[] = "/tmp/secfuzz/f";
const char kFormat[] = "\t%s=\"%s\"\n";

void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "section_fuzz: %s\n", what);
		abort();
	}
}

void Lay(const uint8_t *data, size_t size)
{
	int fd = open(kPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	Check(fd >= 0 && write(fd, data, size) == (ssize_t)size && close(fd) == 0, "cannot lay the file");
}

std::string Slurp()
{
	std::string text;
	FILE *f = fopen(kPath, "r");
	Check(f != nullptr, "file gone");
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	fclose(f);
	return text;
}

void CheckAlone()
{
	DIR *d = opendir(kDir);
	Check(d != nullptr, "no directory");
	int n = 0;
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			n++;
	closedir(d);
	Check(n == 1, "a temporary was left");
}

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
	const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
	size_t nameLen = nl ? static_cast<size_t>(nl - data) : 0;
	std::string name(reinterpret_cast<const char *>(data), nameLen > 64 ? 64 : nameLen);
	name.resize(strlen(name.c_str()));
	const uint8_t *body = nl ? nl + 1 : data;
	size_t bodySize = size - static_cast<size_t>(body - data);
	std::string original(reinterpret_cast<const char *>(body), bodySize);

	// A line that names the section is a header.
	for (size_t i = 0; i < bodySize;) {
		const char *end = static_cast<const char *>(memchr(original.data() + i, '\n', bodySize - i));
		size_t len = end ? static_cast<size_t>(end - original.data()) - i + 1 : bodySize - i;
		int32_t header = MOLBFileIsSectionLine(original.data() + i, (int32_t)len);
		int32_t match = MOLBFileMatchSection(original.data() + i, (int32_t)len, name.c_str());
		Check(match == 0 || (match == 1 && header == 1), "a match that is no header");
		i += len;
	}

	Lay(body, bodySize);
	MOLBSZHASH *h = MOLBSzHashAlloc(0);
	Check(h != nullptr, "no hash");
	Check(MOLBFileGetSection(kPath, name.c_str(), &h) >= 0, "read failed on a plain file");
	auto before = Pairs(h);

	int32_t set = ErrMOLBFileSetSection(kPath, name.c_str(), nullptr, h, kFormat);
	CheckAlone();
	if (set == 1) {
		std::string after = Slurp();
		Check(BracketLines(after) == BracketLines(original), "a replace lost or added a '[' line");
		MOLBSZHASH *back = MOLBSzHashAlloc(0);
		Check(MOLBFileGetSection(kPath, name.c_str(), &back) >= 0, "replaced file unreadable");
		Check(Pairs(back) == before, "replaced pairs do not read back");
		MOLBSzHashFree(back);
	} else {
		Check(set == 0 ? MOLBErrorGet() == MOLB_ERR_NOT_FOUND : MOLBErrorGet() == MOLB_ERR_BAD_PARAM,
		      "replace failed on a plain file");
		Check(Slurp() == original, "a failed replace changed the file");
	}
	MOLBSzHashFree(h);

	Lay(body, bodySize);
	MOLBSZHASH *one = MOLBSzHashAlloc(0);
	MOLBSzHashSetValue(&one, "path", "/volume1/x");
	int32_t added = ErrMOLBFileAddSection(kPath, name.c_str(), one, kFormat);
	if (added == 1) {
		std::string after = Slurp();
		Check(after.compare(0, original.size(), original) == 0, "an append changed what was there");
		MOLBSZHASH *back = MOLBSzHashAlloc(0);
		Check(MOLBFileGetSection(kPath, name.c_str(), &back) == 1, "appended section not read back");
		Check(Pairs(back) == Pairs(one), "appended pair not read back");
		MOLBSzHashFree(back);
	} else {
		Check(added == 0 || MOLBErrorGet() == MOLB_ERR_BAD_PARAM, "append failed on a plain file");
		Check(added != 0 || set != 0, "append saw a section that replace did not");
		Check(Slurp() == original, "an append that wrote nothing changed the file");
	}
	MOLBSzHashFree(one);
	unlink(kPath);
	return 0;
}

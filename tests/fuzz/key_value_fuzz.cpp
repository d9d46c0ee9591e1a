// Key=value files from arbitrary bytes: the first line of the input is the key, the
// rest the file. Get, set and remove must agree with each other, and a rewrite must
// leave nothing beside the file.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz_files.h"
#include "molb_error.h"
#include "molb_file.h"

namespace {

// The file is alone in this directory, so CheckAlone can count it as the only entry.
const char kDir[] = "/tmp/kvfuzz";
const char kPath[] = "/tmp/kvfuzz/f";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	mkdir(kDir, 0755);
	// The key is the first line, cut at a NUL and at 64 bytes. Without a line end the key is empty
	// and the whole input is the file.
	const auto [key, bodyText] =
		fuzz::SplitNameAndFile(std::string_view(reinterpret_cast<const char *>(data), size));

	fuzz::Lay(kPath, bodyText);
	char buf[64];
	// A read into 64 bytes and a length query with no buffer must agree, unless the value is too
	// long for buf, in which case the read gives -1.
	int32_t first = MOLBFileGetKeyValue(kPath, key.c_str(), buf, sizeof buf, 0);
	int32_t length = MOLBFileGetKeyValue(kPath, key.c_str(), NULL, 0, 0);
	fuzz::Check(first == length || (first == -1 && length > (int32_t)sizeof buf), "length query disagrees");
	// A positive count includes the value's NUL.
	if (first > 0)
		fuzz::Check(strlen(buf) + 1 == (size_t)first, "length does not belong to the value");
	// These results are not checked; the calls only have to run without a crash or a sanitizer
	// report.
	MOLBFileGetKeyValue(kPath, key.c_str(), buf, sizeof buf, 1);
	MOLBFileKeyValueIs(kPath, key.c_str(), "x");

	std::string line(bodyText);
	line.resize(strlen(line.c_str()));
	MOLBFileLineKeyMatch(line.data(), key.c_str());

	// After a set returns 1, "v a" reads back as 4 bytes (3 plus the NUL), and a remove must take
	// exactly one line. If the set fails, the error must be MOLB_ERR_BAD_PARAM.
	if (MOLBFileSetKeyValue(kPath, key.c_str(), "v a", "%s=\"%s\"\n") == 1) {
		fuzz::CheckAlone(kDir);
		fuzz::Check(MOLBFileGetKeyValue(kPath, key.c_str(), buf, sizeof buf, 0) == 4 &&
		          strcmp(buf, "v a") == 0,
		      "set value not read back");
		fuzz::Check(MOLBFileGetKeyValue(kPath, key.c_str(), buf, sizeof buf, 1) == 4, "set left a later line");
		fuzz::Check(MOLBFileRemoveKey(kPath, key.c_str()) == 1, "set did not leave one line");
		fuzz::Check(MOLBFileGetKeyValue(kPath, key.c_str(), NULL, 0, 0) == 0, "removed key still there");
	} else {
		fuzz::Check(MOLBErrorGet() == MOLB_ERR_BAD_PARAM, "set failed on a plain file");
	}
	// The file is laid again so the remove works on the original text, not on what the set left.
	fuzz::Lay(kPath, bodyText);
	int32_t removed = MOLBFileRemoveKey(kPath, key.c_str());
	fuzz::Check(removed >= 0, "remove failed on a plain file");
	fuzz::CheckAlone(kDir);
	fuzz::Check(MOLBFileGetKeyValue(kPath, key.c_str(), NULL, 0, 1) == 0, "removed key still there");
	unlink(kPath);
	return 0;
}

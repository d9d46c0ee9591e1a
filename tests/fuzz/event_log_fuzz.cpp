// An event-log file from arbitrary bytes, its head and records read by the trim and by
// the writer: the first two bytes pick the limit, the third the bytes to cut, the fourth
// the text's length; the rest is the file. A trim either leaves the file as it was or
// makes a sound unwrapped ring of whole records; a write keeps its offsets inside the
// file, grows the file no further than its limit allows and puts the record right
// before the end offset.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "../../sdk/base/byte_order.h"
#include "fuzz_files.h"
#include "zepa_log.h"

namespace {

using molb::GetLE16;
using molb::GetLE32;

const char kDir[] = "/tmp/evlog";
const char kLog[] = "/tmp/evlog/zepasys.log";

// A trimmed log: "ZEPA", start 16, end at the file's end, whole records between.
void CheckTrimmed(const std::string &b)
{
	fuzz::Check(b.size() >= 16 && b.compare(0, 4, "ZEPA") == 0, "trimmed log without a head");
	fuzz::Check(GetLE32(&b[8]) == 16 && GetLE32(&b[12]) == b.size(), "trimmed log's offsets");
	size_t p = 16;
	while (p < b.size()) {
		fuzz::Check(p + 2 <= b.size(), "trimmed log ends inside a length");
		uint32_t length = GetLE16(&b[p]);
		fuzz::Check(length >= 24 && p + length <= b.size(), "trimmed log holds a broken record");
		p += length;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	static bool once = [] {
		setenv("USERNAME", "fuzz", 1);
		mkdir(kDir, 0700);
		return true;
	}();
	(void)once;
	const int limit = GetLE16(data);
	const int cut = data[2] * 16;
	const std::string text(data[3], 't');
	const std::string file(reinterpret_cast<const char *>(data) + 4, size - 4);

	fuzz::Lay(kLog, file);
	int rc = ZEPALogTrim(cut, kLog);
	std::string after = fuzz::Read(kLog);
	if (rc == 0)
		CheckTrimmed(after);
	else
		fuzz::Check(after == file, "failed trim changed the log");
	fuzz::CheckAlone(kDir);

	fuzz::Lay(kLog, file);
	fuzz::Lay(ZEPA_LOG_CONF, "syslogfile=\"" + std::string(kLog) + "\"\nsyslogfilesize_MAX=\"" +
	                            std::to_string(limit) + "\"\n");
	rc = ZEPALogSetByClass(1, 1, 0x11800602, text.c_str(), NULL, NULL, NULL);
	after = fuzz::Read(kLog);
	fuzz::CheckAlone(kDir);
	if (rc != 0)
		return 0;
	// A size of 0 is no size: the system log's default holds.
	const size_t effective = limit > 0 ? static_cast<size_t>(limit) : 131072;
	size_t bound = std::max<size_t>({file.size() + 2, effective, 16});
	fuzz::Check(after.size() <= bound, "the log grew past its limit");
	fuzz::Check(after.compare(0, 4, "ZEPA") == 0, "written log without a head");
	uint32_t start = GetLE32(&after[8]), end = GetLE32(&after[12]);
	fuzz::Check(start >= 16 && start <= after.size() && end >= 16 && end <= after.size(),
	            "offsets outside the written log");
	// An empty text is stored as one blank.
	const std::string stored = text.empty() ? " " : text;
	size_t n = 24 + strlen(program_invocation_short_name) + 4 + stored.size();
	fuzz::Check(end >= 16 + n && GetLE16(&after[end - n]) == n &&
	                after.compare(end - stored.size(), stored.size(), stored) == 0,
	            "the record is not right before the end");
	return 0;
}

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "file_key_value.h"
#include "file_rewrite.h"
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

namespace {

/* The value of the first line of its key, when there is one and it fits buf with its
 * NUL. */
bool Take(const molb::KeyValueLine &kv, char *szBuf, size_t cbBuf)
{
	if (!kv.hasValue || kv.value.size() + 1 > cbBuf)
		return false;
	memcpy(szBuf, kv.value.data(), kv.value.size());
	szBuf[kv.value.size()] = '\0';
	return true;
}

} // namespace

bool ReadConfRows(const LogClass *const *rows, ConfValues *values, int count)
{
	constexpr int kMaxRows = 16;
	if (count > kMaxRows)
		return false;
	bool sizeSeen[kMaxRows] = {}, pathSeen[kMaxRows] = {}, pathRead[kMaxRows] = {};
	for (int i = 0; i < count; i++)
		values[i] = ConfValues();
	bool read = false;
	molb::FilePtr file(fopen(ZEPA_LOG_CONF, "re"));
	if (file) {
		molb::LineReader reader;
		int undecided = 0;
		for (int i = 0; i < count; i++)
			undecided += rows[i] != nullptr ? 2 : 0;
		while (undecided > 0 && reader.Next(file.get())) {
			molb::KeyValueLine kv;
			if (!molb::ParseKeyValueLine(reader.View(), kv))
				continue;
			for (int i = 0; i < count; i++) {
				if (rows[i] == nullptr)
					continue;
				if (!sizeSeen[i] && kv.key == rows[i]->szSizeKey) {
					sizeSeen[i] = true;
					undecided--;
					values[i].sizeRead = Take(kv, values[i].szSize, sizeof values[i].szSize);
					values[i].limit = values[i].sizeRead ? ParseSize(values[i].szSize) : 0;
				} else if (!pathSeen[i] && kv.key == rows[i]->szPathKey) {
					pathSeen[i] = true;
					undecided--;
					pathRead[i] = Take(kv, values[i].szPath, sizeof values[i].szPath) &&
					              values[i].szPath[0] != '\0';
				}
			}
		}
		read = !reader.Failed();
	}
	for (int i = 0; i < count; i++) {
		if (rows[i] == nullptr)
			continue;
		/* A read cut short by an error is no answer for a row it left undecided. */
		if (!read && !(sizeSeen[i] && pathSeen[i])) {
			values[i].sizeRead = pathRead[i] = false;
			values[i].limit = 0;
		}
		if (!pathRead[i])
			snprintf(values[i].szPath, sizeof values[i].szPath, "%s", rows[i]->szPath);
	}
	return read;
}

} // namespace zepalog

/*
 * Maps log classes to their config keys, default paths and sizes, and reads the configured size
 * and path of one or more classes from the log config file in one pass. ReadConfRows fills a
 * ConfValues per row, falling back to the row's default path when the file gives none.
 */
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "file_key_value.h"
#include "file_rewrite.h"
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

namespace {

/* Index by class of ZEPALogSetByClass; NULL path for the classes it refuses. */
constexpr LogClass kSetClasses[] = {
	{0, nullptr, nullptr, nullptr, 0},
	{1, "syslogfile", "syslogfilesize_MAX", "/var/log/zepasys.log", 131072},
	{1, "syslogfile", "syslogfilesize_MAX", "/var/log/zepasys.log", 131072},
	{3, "connlogfile", "connlogfilesize_MAX", "/var/log/zepaconn.log", 65536},
	{0, nullptr, nullptr, nullptr, 0},
	{5, "bkplogfile", "bkplogfilesize_MAX", "/var/log/zepabackup.log", 65536},
	{6, "copylogfile", "copylogfilesize_MAX", "/var/log/zepacopy.log", 65536},
	{7, "netbkplogfile", "netbkplogfilesize_MAX", "/var/log/zepanetbkp.log", 65536},
	{8, "surlogfile", "surlogfilesize_MAX", "/var/log/zepasur.log", 65536},
};

constexpr LogClass kManClass = {2, "manlogfile", "manlogfilesize_MAX", "/var/log/zepaman1.log",
                                65536};

/* The value of the first line of its key, when there is one and it fits buf with its
 * NUL. */
bool Take(const molb::KeyValueLine &kv, char *szBuf, size_t cbBuf)
{
	// A value too long for the buffer is not cut but counts as none, e.g. 8 bytes into 8 fails.
	if (!kv.hasValue || kv.value.size() + 1 > cbBuf)
		return false;
	memcpy(szBuf, kv.value.data(), kv.value.size());
	szBuf[kv.value.size()] = '\0';
	return true;
}

} // namespace

const LogClass *FindSetClass(int logClass)
{
	// Classes 0 and 4 are refused; 2 gets the same system log row as 1.
	if (logClass < 1 || logClass > 8 || kSetClasses[logClass].szPath == nullptr)
		return nullptr;
	return &kSetClasses[logClass];
}

const LogClass *FindChangeClass(int logClass)
{
	if (logClass == ZEPA_LOG_CHANGE_MAN)
		return &kManClass;
	return FindSetClass(logClass);
}

bool ReadConfRows(const LogClass *const *rows, ConfValues *values, int count)
{
	constexpr int kMaxRows = 16;
	// Refused before values are touched, returning false.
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
		// Each row waits for two keys, size and path; the scan stops once none wait.
		for (int i = 0; i < count; i++)
			undecided += rows[i] != nullptr ? 2 : 0;
		while (undecided > 0 && reader.Next(file.get())) {
			molb::KeyValueLine kv;
			if (!molb::ParseKeyValueLine(reader.View(), kv))
				continue;
			for (int i = 0; i < count; i++) {
				if (rows[i] == nullptr)
					continue;
				// Only a key's first line counts; one line can decide the same key for several
				// rows, as for classes 1 and 2.
				if (!sizeSeen[i] && kv.key == rows[i]->szSizeKey) {
					sizeSeen[i] = true;
					undecided--;
					values[i].sizeRead = Take(kv, values[i].szSize, sizeof values[i].szSize);
					values[i].limit = values[i].sizeRead ? ParseSize(values[i].szSize) : 0;
				} else if (!pathSeen[i] && kv.key == rows[i]->szPathKey) {
					pathSeen[i] = true;
					undecided--;
					// An empty path counts as unread, so the default path is used.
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
			// A missing or failed file leaves such a row no size; a row whose two keys were both
			// seen before a read error keeps them.
			values[i].sizeRead = pathRead[i] = false;
			values[i].limit = 0;
		}
		if (!pathRead[i])
			snprintf(values[i].szPath, sizeof values[i].szPath, "%s", rows[i]->szPath);
	}
	return read;
}

void ReadConf(const LogClass &row, ConfValues &values)
{
	const LogClass *rows[] = {&row};
	// The result is dropped: on failure values still hold the default path.
	ReadConfRows(rows, &values, 1);
}

} // namespace zepalog

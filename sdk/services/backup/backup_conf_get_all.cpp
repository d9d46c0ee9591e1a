#include <stdlib.h>
#include <syslog.h>

#include "backup_conf_private.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "molb_file.h"
#include "molb_string.h"
#include "zepa_backup.h"
#include "zepa_share.h"

namespace {

/* The array and the sets built into it, freed unless handed to the caller. */
struct Sets {
	void **p = nullptr;
	int32_t count = 0;
	int32_t type = BACKUP_TYPE_NETBKP;
	~Sets()
	{
		if (count > 0)
			ZEPABackupConfFreeAll(p, count, type);
		else
			free(p);
	}
};

/* The line for a message, without its line end. */
int PrintLength(const char *szLine)
{
	size_t n = strcspn(szLine, "\r\n");
	return static_cast<int>(n > 1024 ? 1024 : n);
}

}

int32_t ZEPABackupConfGetAll(void ***pppConf, int32_t type)
{
	if (!pppConf) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	*pppConf = nullptr;
	const bool net = type == BACKUP_TYPE_NETBKP;
	const char *path = net ? bkpconf::kNetFile : bkpconf::kLocalFile;
	const int32_t cBkpset = ZEPABackupConfSectionCount(path);
	if (cBkpset < 0) {
		syslog(LOG_ERR, "%s:%d ZEPABackupConfSectionCount() failed!! errno=[0x%04X]", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (cBkpset == 0)
		return 0;

	Sets sets;
	sets.type = net ? BACKUP_TYPE_NETBKP : BACKUP_TYPE_LOCALBKP;
	sets.p = static_cast<void **>(MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : calloc(cBkpset, sizeof(void *)));
	bkpconf::ListHolder list(PslMOLBSzListAlloc(512));
	bkpconf::HashHolder hash(MOLBSzHashAlloc(1024));
	if (!sets.p || !list.p || !hash.p) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_MEMORY, "%s:%d out of memory!!");
	}
	molb::FilePtr file(fopen(path, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	/* One byte over the longest name: the parser cuts at the last ']' of what it
	 * copied, which must take in the header's own. */
	char szCurSetName[bkpconf::kNameSize + 1] = "";

	/* The set of the current name from the pairs gathered under it. */
	auto build = [&]() -> bool {
		void *conf = net ? static_cast<void *>(ZEPANetBkpConfAlloc(szCurSetName, hash.p))
		                 : static_cast<void *>(ZEPALocalBkpConfAlloc(szCurSetName, hash.p));
		if (!conf) {
			syslog(LOG_ERR, "%s:%d %s() failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]",
			       MOLB_SOURCE, __LINE__, net ? "ZEPANetBkpConfAlloc" : "ZEPALocalBkpConfAlloc",
			       szCurSetName, sets.count, MOLBErrorGet());
			return false;
		}
		sets.p[sets.count++] = conf;
		return true;
	};
	/* The file grew since it was counted: the array has no slot for another set. */
	auto full = [&]() -> bool {
		if (sets.count < cBkpset)
			return false;
		syslog(LOG_ERR, "%s:%d iCount [%d] >= cBkpset [%d].", MOLB_SOURCE, __LINE__, sets.count,
		       cBkpset);
		return true;
	};

	molb::LineReader line;
	while (line.Next(file.get())) {
		char *text = line.Text();
		if (MOLBFileIsSectionLine(line.Data(), molb::LineLength(line)) == 1) {
			if (full() || (szCurSetName[0] != '\0' && !build()))
				return -1;
			szCurSetName[0] = '\0';
			/* A name cut to the buffer would be another set's name, and writing it
			 * back would add that set. */
			if (bkpconf::HeaderNameLength(text) >= static_cast<size_t>(bkpconf::kNameSize)) {
				MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
			} else if (ZEPAShareParseSectionName(text, szCurSetName, sizeof szCurSetName) == 0) {
				MOLBSzHashClear(hash.p);
				continue;
			}
			szCurSetName[0] = '\0';
			syslog(LOG_ERR, "%s:%d Failed to parse section name[%.*s], errno=[0x%04X]", MOLB_SOURCE,
			       __LINE__, PrintLength(text), text, MOLBErrorGet());
			continue;
		}
		if (szCurSetName[0] == '\0')
			continue;
		if (MOLBStrTrimSpace(text, nullptr) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]",
			       MOLB_SOURCE, __LINE__, text, MOLBErrorGet());
			return -1;
		}
		if (text[0] == '\0')
			continue;
		MOLBSzListClear(list.p);
		if (MOLBStrSepPair(text, &list.p) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBStrSepPair [%s] failed!! errno=[0x%04X]", MOLB_SOURCE,
			       __LINE__, text, MOLBErrorGet());
			continue;
		}
		if (MOLBSzHashSetValue(&hash.p, SzMOLBSzListGet(list.p, 0), SzMOLBSzListGet(list.p, 1)) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBSzHashSetValue() failed. errno=[0x%04X]", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
	}
	/* Sets cut short by a read error must not pass for the whole file. */
	if (line.Failed()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_READ, "%s:%d Failed to read [%s]!! errno=[0x%04X]",
		                      path, MOLB_ERR_READ);
	}
	if (full() || (szCurSetName[0] != '\0' && !build()))
		return -1;
	if (sets.count == 0)
		return 0;
	*pppConf = sets.p;
	int32_t count = sets.count;
	sets.p = nullptr;
	sets.count = 0;
	return count;
}

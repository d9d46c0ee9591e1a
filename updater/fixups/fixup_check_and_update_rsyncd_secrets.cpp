#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <vector>

#include "file_rewrite.h"
#include "fixup_rsync_files.h"
#include "fixups.h"
#include "molb_error.h"
#include "molb_string.h"
#include "updater.h"
#include "zepa_netbkp.h"

namespace {

const char kSecrets[] = ZEPA_RSYNCD_SECRETS_FILE;
const char kSecretsTmp[] = ZEPA_RSYNCD_SECRETS_FILE ".tmp";
const char kHidden[] = "******";
/* The daemon refuses a secrets file open to others. */
constexpr mode_t kMode = 0640;
constexpr gid_t kGroup = 25;

} // namespace

void CheckAndUpdateRsyncdSecrets(void)
{
	// Beside a library change of the rsync accounts one change would write over the other.
	UPDTRsyncFilesHeld held;
	if (!held)
		return;
	molb::FileRewrite rw(kSecrets, kSecretsTmp);
	rw.SetOwnerMode(0, kGroup, kMode);
	if (rw.Open() != 0) {
		syslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecrets, errno);
		return;
	}
	if (rw.Begin() != 0) {
		syslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecretsTmp, errno);
		return;
	}

	std::vector<unsigned char> decoded;
	while (rw.NextLine()) {
		char *szLine = rw.Line().Text();
		if (MOLBStrTrimSpace(szLine, nullptr) < 0) {
			syslog(LOG_ERR, "%s (%s):%d MOLBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]",
			       UPDT_SOURCE, __func__, __LINE__, szLine, MOLBErrorGet());
			continue;
		}
		char *szBar = strchr(szLine, '|');
		if (!szBar)
			continue;
		*szBar = '\0';
		const char *szLeft = szLine;
		const char *szSecret = szBar + 1;
		int cchSecret = static_cast<int>(strlen(szSecret));
		// Secrets never reach syslog: the debug lines keep their shape, not their text.
		syslog(LOG_DEBUG, "%s (%s):%d szPtr=%s, len=%d", UPDT_SOURCE, __func__, __LINE__, kHidden,
		       cchSecret);

		if (decoded.size() < static_cast<size_t>(cchSecret) + 1)
			decoded.resize(cchSecret + 1);
		int32_t cbDecoded = static_cast<int32_t>(decoded.size()) - 1;
		const char *szWritten = szSecret;
		if (SzBase64Decode(szSecret, cchSecret, decoded.data(), &cbDecoded) == 1) {
			decoded[cbDecoded] = '\0';
			syslog(LOG_DEBUG, "%s (%s):%d szDecodePass=%s, len=%d", UPDT_SOURCE, __func__, __LINE__,
			       kHidden, cbDecoded);
		} else {
			// The NUL goes with the secret: the readers of the file expect it there.
			const char *szEncoded = SzBase64EncodeOneLine(
				reinterpret_cast<const unsigned char *>(szSecret), cchSecret + 1);
			if (!szEncoded) {
				syslog(LOG_ERR,
				       "%s (%s):%d SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [%s]",
				       UPDT_SOURCE, __func__, __LINE__, szLeft);
				continue;
			}
			syslog(LOG_DEBUG, "%s (%s):%d szEncodePass=%s, len=%d", UPDT_SOURCE, __func__, __LINE__,
			       kHidden, static_cast<int>(strlen(szEncoded)));
			szWritten = szEncoded;
		}
		if (rw.WriteFormat("%s|%s\n", szLeft, szWritten) != 0) {
			syslog(LOG_ERR, "%s (%s):%d fail to write [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
			       __LINE__, kSecretsTmp, errno);
			return;
		}
	}
	// A read that failed half-way must not replace the secrets with what was read so far.
	if (rw.CheckEnd(MOLB_ERR_READ) != 0) {
		syslog(LOG_ERR, "%s (%s):%d fail to read [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecrets, errno);
		return;
	}
	if (rw.Commit() != 0) {
		if (MOLBErrorGet() == MOLB_ERR_RENAME)
			syslog(LOG_WARNING, "%s (%s):%d rename %s file failed! errno=%d/%m", UPDT_SOURCE,
			       __func__, __LINE__, kSecretsTmp, errno);
		else
			syslog(LOG_ERR, "%s (%s):%d fail to write [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
			       __LINE__, kSecretsTmp, errno);
		// a rename that went through before a later step failed is taken back
		held.End(false);
	}
}

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "fixups.h"
#include "updater.h"
#include "molb_error.h"
#include "molb_string.h"

namespace {

const char kSecrets[] = "/etc/rsyncd.secrets";
const char kSecretsTmp[] = "/etc/rsyncd.secrets.tmp";
const char kHidden[] = "******";

struct FileCloser {
	void operator()(FILE *fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// getline()'s buffer, which it may move as it grows.
struct LineBuffer {
	char *sz = nullptr;
	size_t cb = 0;
	~LineBuffer() { free(sz); }
};

// The secrets copy: created for the owner alone, so that no secret is ever readable by
// others; removed again unless it was renamed into place.
class TmpSecrets {
public:
	~TmpSecrets()
	{
		if (fp_)
			fclose(fp_);
		if (created_)
			unlink(kSecretsTmp);
	}
	bool Create()
	{
		// A copy left by an update that died is not reused: its mode may be wider.
		unlink(kSecretsTmp);
		int fd = open(kSecretsTmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0)
			return false;
		created_ = true;
		fp_ = fdopen(fd, "w+");
		if (!fp_) {
			close(fd);
			return false;
		}
		return true;
	}
	FILE *fp() const { return fp_; }
	// Flushes, syncs, gives the copy the owner and mode of the secrets file and closes it.
	bool Finish()
	{
		bool ok = fflush(fp_) == 0 && fsync(fileno(fp_)) == 0;
		if (ok) {
			(void)fchown(fileno(fp_), 0, 25);
			(void)fchmod(fileno(fp_), 0640);
		}
		ok = fclose(fp_) == 0 && ok;
		fp_ = nullptr;
		return ok;
	}
	bool Rename()
	{
		if (rename(kSecretsTmp, kSecrets) != 0)
			return false;
		created_ = false;
		return true;
	}
private:
	FILE *fp_ = nullptr;
	bool created_ = false;
};

} // namespace

void CheckAndUpdateRsyncdSecrets(void)
{
	File in(fopen(kSecrets, "re"));
	if (!in) {
		syslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecrets, errno);
		return;
	}
	TmpSecrets out;
	if (!out.Create()) {
		syslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecretsTmp, errno);
		return;
	}

	LineBuffer line;
	std::vector<unsigned char> decoded;
	while (getline(&line.sz, &line.cb, in.get()) != -1) {
		char *szLine = line.sz;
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
		if (fprintf(out.fp(), "%s|%s\n", szLeft, szWritten) < 0) {
			syslog(LOG_ERR, "%s (%s):%d fail to write [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
			       __LINE__, kSecretsTmp, errno);
			return;
		}
	}
	// A read that failed half-way must not replace the secrets with what was read so far.
	if (ferror(in.get())) {
		syslog(LOG_ERR, "%s (%s):%d fail to read [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecrets, errno);
		return;
	}
	in.reset();
	if (!out.Finish()) {
		syslog(LOG_ERR, "%s (%s):%d fail to write [%s]! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecretsTmp, errno);
		return;
	}
	if (!out.Rename())
		syslog(LOG_WARNING, "%s (%s):%d rename %s file failed! errno=%d/%m", UPDT_SOURCE, __func__,
		       __LINE__, kSecretsTmp, errno);
}

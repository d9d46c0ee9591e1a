/*
 * Clears what a cut-off change left: each fixed staging name, checked through its opened folder,
 * then every file's "%s.XXXXXX" temporaries; a folder that cannot be opened is skipped.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "file_rewrite.h"
#include "file_txn.h"

namespace molb {
namespace txn_detail {

void RemoveTemporaries(const FileTxnSet &set)
{
	for (int i = 0; i < set.tempCount; i++) {
		std::string dir, name;
		SplitPath(set.ppszTemps[i], dir, name);
		int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dfd < 0)
			continue;
		RemoveIfStale(dfd, name.c_str(), 0);
		close(dfd);
	}
	for (int i = 0; i < set.count; i++)
		RemoveStaleTemporaries(set.ppszFiles[i], 0);
}

} // namespace txn_detail
} // namespace molb

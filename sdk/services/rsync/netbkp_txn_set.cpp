/*
 * Returns one set, built on the first call, that names the record kRecord and its two files kConf
 * and kSecrets.
 */
#include "netbkp_private.h"

namespace netbkp {

const molb::FileTxnSet &TxnSet()
{
	static const char *const kFiles[] = {kConf, kSecrets};
	static const molb::FileTxnSet set = {kRecord, kFiles,
	                                     static_cast<int>(sizeof kFiles / sizeof kFiles[0]),
	                                     nullptr};
	return set;
}

} // namespace netbkp

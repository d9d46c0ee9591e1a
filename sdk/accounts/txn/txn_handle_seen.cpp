#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "account_txn.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"
#include "zepa_user_db.h"

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "account_handle_seen"

namespace zepa_accounts {

namespace {

/* The text files each kind of handle writes at its dump. */
struct KindFiles {
	const char *paths[4];
	int count;
};
const KindFiles &FilesOf(AccountIndexKind kind)
{
	static const KindFiles kUsers = {
		{ZEPA_PASSWD_FILE, ZEPA_SHADOW_FILE, ZEPA_USER_CONF_FILE, ZEPA_SMBPASSWD_FILE}, 4};
	static const KindFiles kGroups = {{ZEPA_GROUP_FILE, ZEPA_GROUP_DESC_FILE}, 2};
	static const KindFiles kShares = {{ZEPA_SMB_CONF_PATH}, 1};
	switch (kind) {
	case AccountIndexKind::kGroups:
		return kGroups;
	case AccountIndexKind::kShares:
		return kShares;
	default:
		return kUsers;
	}
}

struct Opened {
	const void *handle;
	AccountFilesSeen seen;
};

std::vector<Opened> &Handles()
{
	/* never destroyed: the exit handler that closes the handles left open may run after
	 * the destructors of statics made before it was registered */
	alignas(std::vector<Opened>) static unsigned char storage[sizeof(std::vector<Opened>)];
	static std::vector<Opened> *handles = new (storage) std::vector<Opened>();
	return *handles;
}

Opened *Find(const void *pHandle)
{
	for (Opened &o : Handles())
		if (o.handle == pHandle)
			return &o;
	return nullptr;
}

/* The process that forks, for its child to tell whose reservation it inherited. */
pid_t gForking = 0;

void BeforeFork()
{
	gForking = getpid();
}

void InChild()
{
	if (!molb::FileTxnActive())
		return;
	/* the change open is the parent's handle's own (a reservation or its dump): its
	 * record's descriptor is shared with the parent, and the flock on it would keep the
	 * reservation alive for as long as the child lives */
	const AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++) {
		if (slots[i].handle && slots[i].own && slots[i].pid == gForking) {
			molb::FileTxnForget();
			return;
		}
	}
}

} // namespace

void AccountFilesSeen::Take(AccountIndexKind kind)
{
	kind_ = kind;
	const KindFiles &files = FilesOf(kind);
	for (int i = 0; i < files.count; i++) {
		struct stat st;
		Id &id = ids_[i];
		id.exists = lstat(files.paths[i], &st) == 0;
		id.dev = id.exists ? st.st_dev : 0;
		id.ino = id.exists ? st.st_ino : 0;
		id.size = id.exists ? st.st_size : 0;
		id.mtime = id.exists ? st.st_mtim : timespec{};
	}
}

bool AccountFilesSeen::Moved() const
{
	const KindFiles &files = FilesOf(kind_);
	for (int i = 0; i < files.count; i++) {
		struct stat st;
		const Id &id = ids_[i];
		const bool exists = lstat(files.paths[i], &st) == 0;
		if (exists != id.exists)
			return true;
		if (exists && (st.st_dev != id.dev || st.st_ino != id.ino || st.st_size != id.size ||
		               st.st_mtim.tv_sec != id.mtime.tv_sec || st.st_mtim.tv_nsec != id.mtime.tv_nsec))
			return true;
	}
	return false;
}

int AccountHandleOpened(const void *pHandle, const AccountFilesSeen &seen)
{
	if (Opened *o = Find(pHandle)) {
		/* an address freed without a close and handed out again */
		o->seen = seen;
		return 0;
	}
	try {
		Handles().push_back(Opened{pHandle, seen});
	} catch (...) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	return 0;
}

int AccountHandleCurrent(const void *pHandle)
{
	const Opened *o = Find(pHandle);
	if (!o)
		return 0;
	if (o->seen.Moved()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
		                      "%s:%d the files changed since the index handle was opened.");
	}
	return 0;
}

bool AccountHandleKnown(const void *pHandle)
{
	return Find(pHandle) != nullptr;
}

void AccountHandleSeenAgain(const void *pHandle)
{
	if (Opened *o = Find(pHandle))
		o->seen.Take(o->seen.Kind());
}

void AccountHandleForget(const void *pHandle)
{
	std::vector<Opened> &handles = Handles();
	for (size_t i = 0; i < handles.size(); i++) {
		if (handles[i].handle == pHandle) {
			handles[i] = handles.back();
			handles.pop_back();
			return;
		}
	}
}

void AccountForkHook()
{
	static bool hooked = false;
	if (hooked)
		return;
	hooked = pthread_atfork(BeforeFork, nullptr, InChild) == 0;
}

} // namespace zepa_accounts

#pragma pop_macro("MOLB_SOURCE")

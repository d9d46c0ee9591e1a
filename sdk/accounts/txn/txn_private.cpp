#include <dirent.h>
#include <pthread.h>
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string_view>
#include <vector>

#include "account_txn.h"
#include "file_lock_hold.h"
#include "molb_file.h"
#include "zepa_ftputil.h"
#include "zepa_group_db.h"
#include "zepa_netbkp.h"
#include "zepa_share_db.h"
#include "zepa_user_db.h"

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "account_change"

namespace zepa_accounts {

namespace {

/* Set while a handle's own change is begun or ended in this process, when no slot names
 * it: a child another thread forks meanwhile does not hold its record either. */
std::atomic<bool> gOwnChangeMoving{false};
class OwnChangeMoving {
public:
	explicit OwnChangeMoving(bool fOwn) : own_(fOwn)
	{
		if (own_)
			gOwnChangeMoving = true;
	}
	~OwnChangeMoving()
	{
		if (own_)
			gOwnChangeMoving = false;
	}
	OwnChangeMoving(const OwnChangeMoving &) = delete;
	OwnChangeMoving &operator=(const OwnChangeMoving &) = delete;

private:
	bool own_;
};

/* How long an account operation waits for another program's change, as for a lock. */
constexpr int kWaitSeconds = 5;

struct timespec Deadline(int seconds)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	t.tv_sec += seconds;
	return t;
}

bool Passed(const struct timespec &deadline)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec > deadline.tv_sec ||
	       (t.tv_sec == deadline.tv_sec && t.tv_nsec >= deadline.tv_nsec);
}

void Pause()
{
	const struct timespec step = {0, 20 * 1000 * 1000};
	nanosleep(&step, nullptr);
}

bool HandleChangeOpen()
{
	/* a forked child's copies of its parent's slots are no change of its own */
	const AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++)
		if (slots[i].handle && slots[i].pid == getpid())
			return true;
	return false;
}

/* A handle of this process that owns its change: nothing may join it, since its end puts
 * nothing back and a kill keeps nothing a part of it did. */
bool AccountOwnHandleChangeOpen()
{
	const AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++)
		if (slots[i].handle && slots[i].own && slots[i].pid == getpid())
			return true;
	return false;
}

/* The record a handle's change stands on until its dump: it names no file. */
const molb::FileTxnSet &AccountReserveSet()
{
	static const molb::FileTxnSet set = {kAccountTxnRecord, nullptr, 0, nullptr};
	return set;
}

} // namespace

int AccountChange::Begin()
{
	if (open_)
		return 0;
	if (gAccountChangesOpen == 0 && HandleChangeOpen()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
		                      "%s:%d an index handle's change is open: dump or close it first.");
	}
	if (AccountHoldJoin() < 0)
		return -1;
	direct_ = gAccountHold.open && molb::FileTxnDepth() == 1;
	if (direct_)
		mark_.Take();
	if (molb::FileTxnBegin(AccountTxnSet()) < 0)
		return -1;
	open_ = true;
	gAccountChangesOpen++;
	return 0;
}

int AccountChange::Commit()
{
	if (!open_)
		return 0;
	open_ = false;
	gAccountChangesOpen--;
	if (molb::FileTxnCommit(AccountTxnSet()) == 0)
		return 0;
	molb::FileTxnRollBack(AccountTxnSet());
	return -1;
}

void AccountChange::RollBack()
{
	if (!open_)
		return;
	open_ = false;
	gAccountChangesOpen--;
	const molb::FileTxnSet &set = AccountTxnSet();
	if (direct_) {
		/* under the hold only the hold's end can put files back */
		if (mark_.Moved())
			molb::FileTxnSpoil();
		else if (set.pfnDropDerived)
			set.pfnDropDerived();
	}
	molb::FileTxnRollBack(set);
}

} // namespace zepa_accounts

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "account_txn_set"

namespace zepa_accounts {

namespace {

const char *const kFiles[] = {ZEPA_PASSWD_FILE,
                              ZEPA_SHADOW_FILE,
                              ZEPA_USER_CONF_FILE,
                              ZEPA_SMBPASSWD_FILE,
                              ZEPA_GROUP_FILE,
                              ZEPA_SMB_CONF_PATH,
                              ZEPA_FTP_CHROOT_FILE,
                              ZEPA_GROUP_DESC_FILE,
                              /* what a user change carries into the rsync server and the
                               * AFP guest login, rolled back with it */
                              ZEPA_RSYNCD_CONF_FILE,
                              ZEPA_RSYNCD_SECRETS_FILE,
                              ZEPA_AFPD_CONF_FILE};

/* The fixed names under which the writers of the account files stage a new copy. */
const char *const kTemps[] = {ZEPA_PASSWD_FILE ".tmp",
                              ZEPA_SHADOW_FILE ".tmp",
                              ZEPA_USER_CONF_FILE ".tmp",
                              ZEPA_SMBPASSWD_FILE ".tmp",
                              ZEPA_GROUP_FILE_TMP,
                              ZEPA_GROUP_DESC_TMP,
                              ZEPA_SMB_CONF_TMP_PATH,
                              ZEPA_AFPD_CONF_FILE ".tmp",
                              ZEPA_RSYNCD_SECRETS_FILE ".tmp"};

/* The pid a reader's private copy is named by ("KIND.tmpPID" then "." or the end), or 0
 * for any other name (the live sets' own temporaries are "KIND.tmp.*"). */
pid_t CopyOwner(std::string_view name)
{
	for (std::string_view kind : {".db.user.tmp", ".db.group.tmp", ".db.zepashare.0844.tmp"}) {
		if (name.rfind(kind, 0) != 0)
			continue;
		size_t end = kind.size();
		long pid = 0;
		while (end < name.size() && end - kind.size() < 9 && isdigit(static_cast<unsigned char>(name[end])))
			pid = pid * 10 + (name[end++] - '0');
		if (end == kind.size() || (end < name.size() && name[end] != '.'))
			return 0;
		return static_cast<pid_t>(pid);
	}
	return 0;
}

/* Index files of users, groups and shares: all are rebuilt from the restored text. */
void DropIndexes()
{
	AccountIndexCopiesSweep();
	DIR *dir = opendir("/tmp");
	if (!dir)
		return;
	while (struct dirent *e = readdir(dir)) {
		std::string_view name = e->d_name;
		bool live = (name.rfind(".db.user.", 0) == 0 && name.rfind(".db.user.tmp", 0) != 0) ||
		            (name.rfind(".db.group.", 0) == 0 && name.rfind(".db.group.tmp", 0) != 0) ||
		            name == ".db.zepashare.0844";
		if (live && unlinkat(dirfd(dir), e->d_name, 0) != 0)
			syslog(LOG_ERR, "%s:%d cannot drop index %s. errno:%d", MOLB_SOURCE, __LINE__, e->d_name,
			       errno);
	}
	closedir(dir);
}

} // namespace

void AccountIndexCopiesSweep()
{
	DIR *dir = opendir("/tmp");
	if (!dir)
		return;
	while (struct dirent *e = readdir(dir)) {
		const pid_t owner = CopyOwner(e->d_name);
		/* a live builder's copy is its own; unlink never follows a planted link */
		if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH &&
		    unlinkat(dirfd(dir), e->d_name, 0) != 0 && errno != ENOENT)
			syslog(LOG_ERR, "%s:%d cannot drop index copy %s. errno:%d", MOLB_SOURCE, __LINE__,
			       e->d_name, errno);
	}
	closedir(dir);
}

const molb::FileTxnSet &AccountTxnSet()
{
	static const molb::FileTxnSet set = {kAccountTxnRecord,
	                                     kFiles,
	                                     static_cast<int>(sizeof kFiles / sizeof kFiles[0]),
	                                     DropIndexes,
	                                     kTemps,
	                                     static_cast<int>(sizeof kTemps / sizeof kTemps[0])};
	return set;
}

} // namespace zepa_accounts

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "account_txn_recover"

namespace zepa_accounts {

int AccountTxnRecover()
{
	const molb::FileTxnSet &set = AccountTxnSet();
	if (molb::FileTxnActive())
		return 0;
	const bool pending = molb::FileTxnPending(set);
	if (!pending && !StoppedDaemonMark::Left())
		return 0;
	/* another program's handle before its dump: the files are as last committed */
	if (molb::FileTxnReserved(set))
		return 0;
	/* a writer that is alive holds these locks: it is waited for, and leaves no record */
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0) {
		/* a stopped daemon alone never keeps a reader out: a later operation starts it */
		if (!pending)
			return 0;
		MOLB_SET_ERROR(MOLB_ERR_LOCK);
		return -1;
	}
	/* a change alive without the locks (or a reader's brief look at a dead record) is
	 * waited for as a lock would be */
	const struct timespec deadline = Deadline(kWaitSeconds);
	int rc;
	for (;;) {
		rc = molb::FileTxnRecover(set);
		if (rc >= 0 || MOLBErrorGet() != MOLB_ERR_LOCK)
			break;
		if (molb::FileTxnReserved(set)) {
			rc = 0;
			break;
		}
		if (Passed(deadline))
			break;
		Pause();
	}
	/* the daemon a killed change stopped starts on the files as they now stand */
	if (rc >= 0)
		StoppedDaemonMark::Recover();
	const int32_t code = rc < 0 ? MOLBErrorGet() : 0;
	if (lock.Release() != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	if (rc < 0) {
		MOLBErrorSet(code);
		return -1;
	}
	return 0;
}

} // namespace zepa_accounts

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "account_txn_lock"

namespace zepa_accounts {

int AccountTxnLock(int32_t bitsAndOperation)
{
	const int32_t bits = bitsAndOperation & ~MOLB_LOCK_OP_MASK;
	const bool writer = (bitsAndOperation & MOLB_LOCK_OP_MASK) == MOLB_LOCK_EX;
	const molb::FileTxnSet &set = AccountTxnSet();
	const struct timespec deadline = Deadline(kWaitSeconds);
	for (;;) {
		if (AccountTxnRecover() < 0)
			return -1;
		if (MOLBFileLock(bitsAndOperation, kWaitSeconds) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_LOCK);
			return -1;
		}
		/* a writer this process waited for may have been killed at any step, its commit
		 * mark included: its record is looked for under the locks, not before them */
		if (molb::FileTxnActive() || !molb::FileTxnPending(set))
			return 0;
		/* another program's handle before its dump: readers read the committed files; a
		 * writer waits for its end without the locks, which its dump takes */
		const bool reserved = molb::FileTxnReserved(set);
		if (reserved && !writer)
			return 0;
		if (MOLBFileUnlock(bits) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
			return -1;
		}
		if (Passed(deadline)) {
			MOLB_SET_ERROR(MOLB_ERR_LOCK);
			return -1;
		}
		if (reserved)
			Pause();
	}
}

} // namespace zepa_accounts

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "account_lock"

namespace zepa_accounts {

int AccountLock::Take(int32_t bits, int32_t operation)
{
	if (AccountTxnLock(bits | operation) != 0)
		return -1;
	held_.Adopt(bits);
	return 0;
}

int AccountLock::Release()
{
	if (held_.Release() != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	return 0;
}

} // namespace zepa_accounts

#pragma pop_macro("MOLB_SOURCE")

namespace zepa_accounts {

void AccountFilesMark::Take()
{
	const molb::FileTxnSet &set = AccountTxnSet();
	for (int i = 0; i < set.count; i++) {
		struct stat st;
		ids_[i].exists = lstat(set.ppszFiles[i], &st) == 0;
		ids_[i].dev = ids_[i].exists ? st.st_dev : 0;
		ids_[i].ino = ids_[i].exists ? st.st_ino : 0;
	}
}

bool AccountFilesMark::Moved() const
{
	const molb::FileTxnSet &set = AccountTxnSet();
	for (int i = 0; i < set.count; i++) {
		struct stat st;
		const bool exists = lstat(set.ppszFiles[i], &st) == 0;
		if (exists != ids_[i].exists || (exists && (st.st_dev != ids_[i].dev || st.st_ino != ids_[i].ino)))
			return true;
	}
	return false;
}

AccountHandleSlot *AccountHandleSlots()
{
	static AccountHandleSlot slots[kAccountHandleSlots];
	return slots;
}

} // namespace zepa_accounts

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "account_handle_change_begin"

namespace zepa_accounts {

namespace {

/* A handle's own change begins: under the account locks, so that no reader is in the
 * middle of an index it is about to write, the record is reserved; later openers in
 * other programs read copies. A handle older than another program's commit reserves
 * nothing. */
int Reserve(const void *pHandle)
{
	if (AccountTxnLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX) < 0)
		return -1;
	int rc = AccountHandleCurrent(pHandle);
	if (rc == 0)
		rc = molb::FileTxnBegin(AccountReserveSet());
	const int32_t code = MOLBErrorGet();
	if (MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0) {
		if (rc == 0)
			molb::FileTxnRollBack(AccountReserveSet());
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	if (rc < 0)
		MOLBErrorSet(code);
	return rc;
}

/* The reservation ends; it names no file to put back, and the handle's writes are taken
 * back with the indexes before anyone may open them again. */
void EndReservation()
{
	MOLBErrorKept kept;
	if (AccountTxnSet().pfnDropDerived)
		AccountTxnSet().pfnDropDerived();
	if (molb::FileTxnCommit(AccountReserveSet()) < 0)
		molb::FileTxnRollBack(AccountReserveSet());
}

} // namespace

namespace {

constexpr int kIndexCopies = 32;
const void *gIndexCopies[kIndexCopies];

bool IsIndexCopy(const void *pHandle)
{
	for (const void *copy : gIndexCopies)
		if (copy == pHandle)
			return true;
	return false;
}

} // namespace

bool AccountIndexReserved()
{
	const molb::FileTxnSet &set = AccountTxnSet();
	return !molb::FileTxnActive() && molb::FileTxnPending(set) && molb::FileTxnReserved(set);
}

int AccountIndexCopyAdd(const void *pHandle)
{
	for (const void *&copy : gIndexCopies) {
		if (!copy) {
			copy = pHandle;
			return 0;
		}
	}
	MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
	return -1;
}

int AccountHandleChangeBegin(const void *pHandle)
{
	if (const AccountHandleSlot *slot = AccountHandleSlotOf(pHandle)) {
		/* a forked child's copy of its parent's change */
		if (slot->pid != getpid()) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
			                      "%s:%d the index handle's change is another process's.");
		}
		return 0;
	}
	/* a copy holds the files as they were before another program's change: what is
	 * written to it would be lost, or would undo that change at a dump */
	if (IsIndexCopy(pHandle)) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
		                      "%s:%d another program's index handle has a change open.");
	}
	/* joined, its writes would stand or go with the other handle's end, not its own */
	if (AccountOwnHandleChangeOpen()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
		                      "%s:%d an index handle's change is open: dump or close it first.");
	}
	/* a handle older than a change of its files */
	if (AccountHandleCurrent(pHandle) < 0)
		return -1;
	AccountHandleSlot *free = AccountHandleSlotOf(nullptr);
	if (!free) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (AccountHoldJoin() < 0)
		return -1;
	const bool own = molb::FileTxnDepth() == 0;
	const bool direct = gAccountHold.open && molb::FileTxnDepth() == 1;
	if (direct)
		free->mark.Take();
	if (own)
		AccountForkHook();
	const OwnChangeMoving moving(own);
	if ((own ? Reserve(pHandle) : molb::FileTxnBegin(AccountTxnSet())) < 0)
		return -1;
	free->handle = pHandle;
	free->pid = getpid();
	free->direct = direct;
	free->own = own;
	free->dumping = false;
	free->locked = false;
	AccountExitHook();
	return 0;
}

} // namespace zepa_accounts

#pragma pop_macro("MOLB_SOURCE")

namespace zepa_accounts {

int AccountHandleDumpBegin(const void *pHandle)
{
	if (!pHandle)
		return 0;
	AccountHandleSlot *slot = AccountHandleSlotOf(pHandle);
	/* a dump with no write before it is a change all the same (and a copy's is refused as
	 * its writes are); a handle put together by hand from the index files is the
	 * caller's own business */
	if (!slot && !AccountHandleKnown(pHandle) && !IsIndexCopy(pHandle))
		return 0;
	if (!slot && (AccountHandleChangeBegin(pHandle) < 0 || !(slot = AccountHandleSlotOf(pHandle))))
		return -1;
	if (slot->pid != getpid()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
		                      "%s:%d the index handle's change is another process's.");
	}
	if (!slot->own)
		return AccountHandleCurrent(pHandle);
	if (slot->dumping)
		return 0;
	/* the files change under the locks, as every writer's do: no reader finds them half
	 * dumped, and no other handle reserves the record in between */
	if (AccountTxnLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX) < 0)
		return -1;
	slot->locked = true;
	if (AccountHandleCurrent(pHandle) < 0)
		return -1;
	/* the readers that copied the indexes beside the reservation are done with it */
	AccountIndexCopiesSweep();
	/* the reservation becomes the dump's change in one step: a kill at any moment leaves
	 * a record whose roll-back drops the handle's writes with the indexes */
	slot->dumping = true;
	return molb::FileTxnWiden(AccountTxnSet());
}

namespace {

/* The end of a handle's own change: its dump's change committed or taken back, or its
 * reservation let go; then the locks its dump took. */
int EndOwn(AccountHandleSlot &slot, bool fCommit)
{
	const OwnChangeMoving moving(slot.pid == getpid());
	const molb::FileTxnSet &set = AccountTxnSet();
	int rc = 0;
	if (slot.pid != getpid()) {
		/* a forked child's copy: the change is its parent's to end */
	} else if (slot.dumping) {
		if (fCommit) {
			if (molb::FileTxnCommit(set) < 0) {
				molb::FileTxnRollBack(set);
				rc = -1;
			}
		} else {
			molb::FileTxnRollBack(set);
		}
	} else if (molb::FileTxnActive()) {
		EndReservation();
	} else if (set.pfnDropDerived) {
		/* a dump refused after its reservation ended */
		set.pfnDropDerived();
	}
	if (slot.locked && slot.pid == getpid()) {
		const int32_t code = MOLBErrorGet();
		if (MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0 && rc == 0) {
			MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
			rc = -1;
		} else {
			MOLBErrorSet(code);
		}
	}
	slot.own = slot.dumping = slot.locked = false;
	return rc;
}

} // namespace

namespace {

int EndHandleChange(AccountHandleSlot *slot, bool fCommit)
{
	slot->handle = nullptr;
	if (slot->own)
		return EndOwn(*slot, fCommit);
	const molb::FileTxnSet &set = AccountTxnSet();
	if (!fCommit) {
		/* a dump that failed under the hold: only the hold's end can put files back */
		if (slot->direct) {
			if (slot->mark.Moved())
				molb::FileTxnSpoil();
			else if (set.pfnDropDerived)
				set.pfnDropDerived();
		}
		molb::FileTxnRollBack(set);
		return 0;
	}
	if (molb::FileTxnCommit(set) == 0)
		return 0;
	molb::FileTxnRollBack(set);
	return -1;
}

} // namespace

int AccountHandleChangeEnd(const void *pHandle, bool fCommit)
{
	if (!pHandle)
		return 0;
	AccountHandleSlot *slot = AccountHandleSlotOf(pHandle);
	if (!slot)
		return 0;
	/* a forked child's copy: the change is its parent's to end */
	if (slot->pid != getpid()) {
		slot->handle = nullptr;
		return 0;
	}
	/* what the dump wrote is what the handle holds: it may be written again. Taken while
	 * the dump still holds the locks: a change another program makes once they go is one
	 * the handle has not seen */
	AccountFilesSeen dumped;
	const bool seen = fCommit && AccountHandleSeenNow(pHandle, dumped);
	const int rc = EndHandleChange(slot, fCommit);
	if (rc == 0 && seen) {
		MOLBErrorKept kept;
		AccountHandleOpened(pHandle, dumped);
	}
	return rc;
}

void AccountHandleChangeClose(const void *pHandle)
{
	if (!pHandle)
		return;
	for (const void *&copy : gIndexCopies)
		if (copy == pHandle)
			copy = nullptr;
	AccountHandleForget(pHandle);
	AccountHandleSlot *slot = AccountHandleSlotOf(pHandle);
	if (!slot)
		return;
	slot->handle = nullptr;
	/* a forked child's copy: the change is its parent's to end */
	if (slot->pid != getpid())
		return;
	if (slot->own) {
		/* its writes are in its own index files alone: they go with the handle */
		EndOwn(*slot, false);
		return;
	}
	const molb::FileTxnSet &set = AccountTxnSet();
	if (!slot->direct) {
		/* the handle's own change, or a part of a larger one that decides */
		molb::FileTxnRollBack(set);
		return;
	}
	/* a handle writes only its index before the dump: dropping the indexes takes the
	 * writes back, and what others did under the hold stands */
	if (set.pfnDropDerived)
		set.pfnDropDerived();
	if (molb::FileTxnCommit(set) < 0)
		molb::FileTxnRollBack(set);
}

int AccountHoldJoin()
{
	AccountHoldState &hold = gAccountHold;
	if (hold.open && hold.pid == getpid())
		return 0;
	if (!molb::FileLockHeldExclusive(MOLB_LOCK_ACCOUNTS))
		return 0;
	/* a hold joined to a handle's own change would keep nothing a kill cuts off */
	if (AccountOwnHandleChangeOpen()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
		                      "%s:%d an index handle's change is open: dump or close it first.");
	}
	if (molb::FileTxnBegin(AccountTxnSet()) < 0)
		return -1;
	hold.open = true;
	hold.pid = getpid();
	if (!hold.hooked) {
		hold.hooked = true;
		molb::FileLockHoldHook(MOLB_LOCK_ACCOUNTS, AccountHoldEnd);
	}
	/* a program that ends without releasing its hold keeps what it did */
	AccountExitHook();
	return 0;
}

void AccountHoldEnd()
{
	AccountHoldState &hold = gAccountHold;
	/* a forked child's copy of the hold is its parent's to end */
	if (!hold.open || hold.pid != getpid())
		return;
	hold.open = false;
	const molb::FileTxnSet &set = AccountTxnSet();
	if (molb::FileTxnCommit(set) < 0)
		molb::FileTxnRollBack(set);
}

void AccountExitHook()
{
	if (gAccountHold.exitHooked)
		return;
	gAccountHold.exitHooked = true;
	atexit(AccountExitEnd);
}

void AccountExitEnd()
{
	AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++)
		if (slots[i].handle && slots[i].pid == getpid())
			AccountHandleChangeClose(slots[i].handle);
	AccountHoldEnd();
}

} // namespace zepa_accounts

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
	/* the change open is the parent's handle's own (a reservation or its dump, or one
	 * another thread was beginning or ending, its record still open as its end clears it):
	 * its record's descriptor and those of the account locks its dump holds are shared
	 * with the parent, and the flocks on them would keep the change held for as long as
	 * the child lives (closing them here leaves the parent's flocks as they are) */
	if (gOwnChangeMoving) {
		molb::FileTxnForget();
		MOLBFileLockCloseAll();
		return;
	}
	if (!molb::FileTxnActive())
		return;
	const AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++) {
		if (slots[i].handle && slots[i].own && slots[i].pid == gForking) {
			molb::FileTxnForget();
			MOLBFileLockCloseAll();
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

bool AccountHandleSeenNow(const void *pHandle, AccountFilesSeen &seen)
{
	const Opened *o = Find(pHandle);
	if (!o)
		return false;
	seen.Take(o->seen.Kind());
	return true;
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

/* Private to the accounts layer: every change of the account files is one change of the
 * base library's kind (file_txn.h) over the same set, recorded in
 * "/etc/.zepa_account_txn"; a change cut off by a kill is rolled back by the next
 * account operation, read or write.
 *
 * Three kinds of part share the one change of a process:
 * - the hold: what a process does while it holds any account lock exclusively is one
 *   change. The first write under the hold begins it; the unlock that ends the process's
 *   last exclusive hold commits it (through the lock family's hook, file_lock_hold.h,
 *   before the lock files are released), and so does a normal exit (atexit). A kill frees
 *   the flocks and leaves the record uncommitted: the next operation rolls it back.
 * - an index handle (user, group, share): its first write begins its part, its dump ends
 *   it, and a close without a dump takes its writes back. A handle written outside any
 *   hold or whole operation owns its change: until the dump it only reserves the record
 *   (one naming no file); other programs read private indexes built from the files as
 *   last committed, writers wait for it as for a lock, and no other part of its own
 *   process joins it. Its dump is a change of its own under the account locks; a close or
 *   a kill before it drops the indexes and puts no file back.
 * - a whole operation (AccountChange): one user, group or list change.
 * A part that fails directly under the hold after it replaced files spoils the hold: the
 * hold's whole change is rolled back when it ends. One that replaced nothing only drops
 * the indexes, whose records it may have written. */
#ifndef ZEPA_ACCOUNT_TXN_H
#define ZEPA_ACCOUNT_TXN_H

#include <stdio.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "error_state.h"
#include "file_txn.h"
#include "file_lock_held.h"

namespace zepa_accounts {

constexpr char kAccountTxnRecord[] = "/etc/.zepa_account_txn";

/* The account files, and the indexes dropped when a change is rolled back. */
const molb::FileTxnSet &AccountTxnSet();

/* At an entry point, before it takes locks of its own: a change that a killed process
 * left is rolled back under the exclusive account locks. Cheap when none is left (one
 * lstat). Another program's handle that reserves the record is no change to finish: the
 * files and indexes hold what was last committed. A live change is waited for up to 5
 * seconds. 0, or -1 while a record stays (MOLB_ERR_LOCK when the locks are busy or the
 * change is alive): the caller then must not trust an index. */
int AccountTxnRecover();

/* Whether another program's index handle reserves the record before its dump: the live
 * indexes may hold its writes, so an opener reads a private copy built from the files. */
bool AccountIndexReserved();
/* A handle opened on such a copy: a write through it is refused with MOLB_ERR_LOCK, and
 * its close forgets it. 0, or -1 with MOLB_ERR_NO_MEMORY. */
int AccountIndexCopyAdd(const void *pHandle);

/* Removes the copies (and their temporaries) that readers killed while building them
 * left under /tmp: only those named by a process that no longer runs. */
void AccountIndexCopiesSweep();

/* Opens such a private copy of the index whose live files are named by szLive: built
 * under a name of this process's, its files unlinked at once (remove(base) removes
 * them), so that the copy lives as long as the handle; what a kill in its build leaves,
 * the next copy's build or the reservation's end removes. */
template <class Db, class Remove, class Open, class Close>
Db *AccountIndexOpenCopy(const char *szLive, Remove remove, Open open, Close close)
{
	char base[64];
	snprintf(base, sizeof base, "%s.tmp%d", szLive, static_cast<int>(getpid()));
	AccountIndexCopiesSweep();
	remove(base);
	Db *db = nullptr;
	const int32_t rc = open(&db, base);
	remove(base);
	if (rc < 0)
		return nullptr;
	if (AccountIndexCopyAdd(db) < 0) {
		MOLBErrorKept kept;
		close(db);
		return nullptr;
	}
	return db;
}

/* MOLBFileLock(bitsAndOperation, 5) for an account operation, with no record standing
 * once the locks are held: a change cut off while this process waited for them is
 * rolled back first, so that nothing read under them is undone afterwards. A shared
 * taker reads beside another program's reservation; an exclusive one waits for it up to
 * 5 seconds, without the locks. 0 with the locks held, or -1 with MOLB_ERR_LOCK (or the
 * recovery's code) and none held. */
int AccountTxnLock(int32_t bitsAndOperation);

/* The account files' identities: every writer replaces a file by a rename, so a file
 * that a part replaced has another inode afterwards. */
class AccountFilesMark {
public:
	void Take();
	bool Moved() const;

private:
	struct Id {
		bool exists;
		dev_t dev;
		ino_t ino;
	};
	Id ids_[molb::kFileTxnMaxFiles] = {};
};

/* The hold of this process (see above). */
struct AccountHoldState {
	bool open = false;
	pid_t pid = 0;
	bool hooked = false;
	bool exitHooked = false;
};
inline AccountHoldState gAccountHold;

/* Under an exclusive account lock with no hold open, begins the hold's change. 0, or -1
 * with the code of FileTxnBegin. */
int AccountHoldJoin();
/* The hook of the lock family: commits the hold's change. */
void AccountHoldEnd();
/* At a normal exit: the index handles this process left with a change open are closed
 * (their writes taken back) before the hold's change is committed, so that an open
 * handle's part does not keep the rest uncommitted. Registered once, by the first part. */
void AccountExitEnd();
void AccountExitHook();

/* A change tied to an index handle: the first write through the handle begins it (under
 * the hold, or joining one open in this process); the handle's dump ends it (committed
 * when fCommit, else taken back), its close without a dump takes it back. A forked
 * child's write through a handle whose change its parent has open, and a write through a
 * handle older than a change of its files, are refused with MOLB_ERR_LOCK. 0, or -1 with
 * the code set. */
int AccountHandleChangeBegin(const void *pHandle);
int AccountHandleChangeEnd(const void *pHandle, bool fCommit);
void AccountHandleChangeClose(const void *pHandle);
/* Before a dump writes the files: a handle that owns its change takes the account locks
 * and turns its reservation into the change that puts the files back should the dump
 * fail, in one step (file_txn.h, FileTxnWiden); AccountHandleChangeEnd lets the locks go.
 * A handle opened through AccountHandleOpened and not written yet begins its change
 * first; one of another process, or older than a change of its files, is refused with
 * MOLB_ERR_LOCK. 0, or -1 with the code set (the caller still ends the change). */
int AccountHandleDumpBegin(const void *pHandle);

/* The handles with a change open; a process has few handles open at once. */
struct AccountHandleSlot {
	const void *handle;
	/* the process that began the part: a forked child's copy is not its to end */
	pid_t pid;
	/* the part sits right under the hold's change */
	bool direct;
	/* the handle owns the process's change: a reservation until its dump */
	bool own;
	/* its dump's change is open, under the account locks */
	bool dumping;
	bool locked;
	AccountFilesMark mark;
};
constexpr int kAccountHandleSlots = 8;
AccountHandleSlot *AccountHandleSlots();
/* The slot of a handle with a change open (nullptr: a free slot), or nullptr. */
inline AccountHandleSlot *AccountHandleSlotOf(const void *pHandle)
{
	AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++)
		if (slots[i].handle == pHandle)
			return &slots[i];
	return nullptr;
}

/* Whole operations open in this process. */
inline int gAccountChangesOpen = 0;

/* One change of the account files; rolled back when it dies uncommitted. A whole
 * operation does not join an index handle's change that the caller left open: it would
 * be lost with that handle's close, so it is refused with MOLB_ERR_LOCK. */
class AccountChange {
public:
	AccountChange() = default;
	~AccountChange() { RollBack(); }
	AccountChange(const AccountChange &) = delete;
	AccountChange &operator=(const AccountChange &) = delete;

	int Begin();
	/* A commit that fails rolls the change back: -1 with its code. */
	int Commit();
	void RollBack();
	bool IsOpen() const { return open_; }

private:
	bool open_ = false;
	bool direct_ = false;
	AccountFilesMark mark_;
};

/* The account lock files a locked operation holds; released on every path once taken.
 * Every writer of an account file takes them, inside a change or beside it. */
class AccountLock {
public:
	/* MOLB_ERR_LOCK when the locks cannot be had within 5 seconds. A change that a kill cut
	 * off, also while this process waited for the locks, is rolled back first. */
	int Take(int32_t bits, int32_t operation);
	/* MOLB_ERR_UNLOCK when a release fails. */
	int Release();

private:
	molb::FileLockHeld held_;
};

/* The rsync daemon that a change stopped: "/etc/.zepa_rsyncd_stopped" stands, flocked by
 * the process that is to start the daemon again, from before the stop until after the
 * start. When that process is killed with the change's caller (a service manager kills
 * them as one group), the recovery of the next account operation starts the daemon, on
 * the files as it left them. Only root's processes make, read or remove it. */
class StoppedDaemonMark {
public:
	StoppedDaemonMark() = default;
	~StoppedDaemonMark() { Close(); }
	StoppedDaemonMark(const StoppedDaemonMark &) = delete;
	StoppedDaemonMark &operator=(const StoppedDaemonMark &) = delete;

	/* Before the stop, under the change's account locks: made and flocked; false when it
	 * cannot be (logged; the change goes on). */
	bool Set();
	/* After the start: removed (also when another process of the change made it). */
	void Clear();
	/* The descriptor closed, the mark left standing. */
	void Close();
	/* Whether a mark stands that no live process holds: one lstat when none stands. */
	static bool Left();
	/* Under the exclusive account locks, after the roll-back of a change cut off: a mark
	 * that no live process holds is started on and removed. */
	static void Recover();

private:
	int fd_ = -1;
};

/* The files an index handle of a kind dumps, as they stood when it was opened (each one's
 * identity, size and time of change: every writer replaces or rewrites them): a handle
 * never dumps over a change it has not seen. */
enum class AccountIndexKind { kUsers, kGroups, kShares };
class AccountFilesSeen {
public:
	void Take(AccountIndexKind kind);
	bool Moved() const;
	AccountIndexKind Kind() const { return kind_; }

private:
	struct Id {
		bool exists;
		dev_t dev;
		ino_t ino;
		off_t size;
		struct timespec mtime;
	};
	AccountIndexKind kind_ = AccountIndexKind::kUsers;
	Id ids_[4] = {};
};

/* An index handle opened on the files as seen (taken before its open). A write or dump
 * through it is refused with MOLB_ERR_LOCK once its files moved since; its own dump sees
 * the files anew. (A forked child is refused the handles whose change its parent has
 * open: see AccountHandleSlot.) 0, or -1 with MOLB_ERR_NO_MEMORY. */
int AccountHandleOpened(const void *pHandle, const AccountFilesSeen &seen);
/* 0 when pHandle has seen the files as they stand, else -1 with MOLB_ERR_LOCK (logged). A
 * handle never opened through AccountHandleOpened is not judged. */
int AccountHandleCurrent(const void *pHandle);
/* Whether pHandle was opened through AccountHandleOpened (and not closed since). */
bool AccountHandleKnown(const void *pHandle);
/* At the end of the handle's dump, before its locks go: the files as its dump left them,
 * into seen (what it has seen once the dump is committed); false for a handle not opened
 * through AccountHandleOpened. */
bool AccountHandleSeenNow(const void *pHandle, AccountFilesSeen &seen);
/* At its close. */
void AccountHandleForget(const void *pHandle);

/* A forked child does not hold its parent's reservation: registered with the first one,
 * the child lets go of the record's descriptor it inherited. */
void AccountForkHook();

} // namespace zepa_accounts

#endif

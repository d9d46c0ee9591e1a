/* Private helper of the file family: a change of several files that a kill cannot
 * split. Before the first file is replaced, a record naming the change is written beside
 * the files, then each file is kept as a "<path>.undo" hard link (every writer replaces
 * a file by renaming a new one over it, so the link keeps the old text, and the old
 * inode's owner and mode). Once every file is in place the record is marked committed,
 * the copies go, then the record. A record found later, and not flocked by the live
 * process that writes it, is finished: a committed one by removing what is left of it,
 * any other by putting the copies back. One change at a time per set: its writers hold
 * the set's locks, or fail to begin while a record stands. */
#ifndef MOLB_FILE_TXN_H
#define MOLB_FILE_TXN_H

#include <stddef.h>
#include <stdint.h>

namespace molb {

/* What one kind of change covers. */
struct FileTxnSet {
	const char *szRecord;
	const char *const *ppszFiles;
	int count;
	/* Data derived from the files (indexes) that a roll-back makes worthless. */
	void (*pfnDropDerived)(void);
	/* Fixed names under which writers of the files stage new copies; with the files'
	 * "%s.XXXXXX" temporaries they go when a change cut off is finished. */
	const char *const *ppszTemps = nullptr;
	int tempCount = 0;
};

constexpr int kFileTxnMaxFiles = 16;

/* Writes the record (temporary, fsync, link into place, folder fsync), then keeps the
 * copies; the "%s.XXXXXX" temporaries that killed rewrites of the files left go first.
 * Inside a change this process has begun it joins that change and does nothing. 0, or -1
 * with MOLB_ERR_LOCK (a record stands: another change, alive or not yet finished),
 * MOLB_ERR_OPEN (something not ours at a copy or the record path) or MOLB_ERR_WRITE, with
 * nothing changed. */
int FileTxnBegin(const FileTxnSet &set);

/* The files hold the new state: the record is marked committed (fsynced), the copies go,
 * then the record (folder fsynced). A joined change only leaves. -1 with MOLB_ERR_WRITE when the
 * mark cannot be written; the change stays open for FileTxnRollBack. A spoiled change is
 * rolled back instead: -1 with the code of the part that spoiled it. */
int FileTxnCommit(const FileTxnSet &set);

/* Puts every file back as its copy holds it (a file that did not exist is removed),
 * drops the derived data, then removes the record and the copies. A joined change only
 * leaves: the change that began it decides. The error state is kept. */
void FileTxnRollBack(const FileTxnSet &set);

/* Whether this process is inside a change it began. */
bool FileTxnActive();

/* In a child forked inside a change: the change stays the parent's, and the child no
 * longer counts itself inside it, so that it can finish the record once the parent is
 * gone. */
void FileTxnForget();

/* How many parts of this process share the open change (0: none). */
int FileTxnDepth();

/* A joined part failed after it replaced files: the change can no longer be committed
 * whole, and whichever part ends it last rolls it back. Keeps the error state's code for
 * that ending. */
void FileTxnSpoil();

/* Whether a record is left: one lstat. A record is a regular file of root or of this
 * user; anything else at the path (a link, a FIFO, a stranger's file) is none. */
bool FileTxnPending(const FileTxnSet &set);

/* Finishes the change a record names, made by a process that is gone: rolled back, or
 * cleared when it was committed; the caller holds the locks of the set. A record is read
 * up to its last whole line: one cut short (a power cut in its mark) is not committed, and
 * a file whose line is cut is put back from its copy when one stands; the temporaries
 * the change left go (RemoveTemporaries). 1 finished, 0 no
 * record (or a change of this process), -1 with MOLB_ERR_LOCK when the change is alive in
 * another process (its record is flocked), MOLB_ERR_OPEN when the record cannot be read,
 * and MOLB_ERR_READ_ONLY, MOLB_ERR_IO, MOLB_ERR_NO_SPACE or MOLB_ERR_WRITE when a file
 * cannot be put back: the record then stays. */
int FileTxnRecover(const FileTxnSet &set);

/* Used by the operations above. */
namespace txn_detail {
/* "<path>.undo" into buf; false when it does not fit. */
bool CopyPath(const char *szPath, char *buf, size_t cb);
/* Puts the files back by the flags (kept: the file existed, and a copy that stands holds
 * it; none: the file is new) and drops the derived data, then removes the record. A kept
 * file without its copy was never replaced, or is back already. -1 with errno when a file
 * could not be put back: the record then stays, so that the files it covers are never
 * taken for whole, and the next recovery goes on from there. */
int Undo(const FileTxnSet &set, const bool *pKept, const bool *pNamed);
/* The copies of a committed change go, then the record. */
void Clear(const FileTxnSet &set, const bool *pKept, const bool *pNamed);
/* The temporaries of the files that a change cut off left, removed by its recovery
 * before the record goes: the fixed names and "%s.XXXXXX", each only a regular file with
 * one link, root's or this user's, that no live rewrite holds; a link is never followed.
 * The caller holds the locks of the set, so that no writer of a fixed name is alive. */
void RemoveTemporaries(const FileTxnSet &set);
/* fsync of the folder of path; no fault site, so that the sweeps keep their counts. */
int SyncFolder(const char *szPath);
/* The same once for each folder of the files marked; -1 when one failed. */
int SyncFolders(const FileTxnSet &set, const bool *pMarked);
/* Removes a copy when it is a regular file; true when gone. A copy that a record names
 * is a link to the file as it was, so it has that file's owner, whoever that is; one that
 * no record names is removed only when it is root's or this user's. */
bool RemoveCopy(const char *szCopy, bool fNamedByRecord);
struct State {
	int depth = 0;
	bool kept[kFileTxnMaxFiles] = {};
	/* anything but a regular file where a file should be is none a writer replaces */
	bool named[kFileTxnMaxFiles] = {};
	/* the record, flocked while its change lives, so that no one takes it for a stale one */
	int fd = -1;
	/* a part failed after replacing files: the end is a roll-back, with this code */
	bool spoiled = false;
	int32_t spoilCode = 0;
};
/* Closes the record's descriptor of the change that ends. */
void ReleaseRecord(State &state);
State &Current();
} // namespace txn_detail

} // namespace molb

#endif

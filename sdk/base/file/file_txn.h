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

/* The engine (file_txn.cpp), which keeps the one change a process has open; callers
 * use its operations by the names below. */
class FileTxn {
public:
	static int Begin(const FileTxnSet &set);
	static int Commit(const FileTxnSet &set);
	static void RollBack(const FileTxnSet &set);
	static bool Active();
	static void Forget();
	static int Depth();
	static void Spoil();
	static bool Pending(const FileTxnSet &set);
	static bool Reserved(const FileTxnSet &set);
	static int Recover(const FileTxnSet &set);
	static int Widen(const FileTxnSet &set);
};

/* Writes the record (temporary, fsync, link into place, folder fsync), then keeps the
 * copies; the "%s.XXXXXX" temporaries that killed rewrites of the files left go first.
 * Inside a change this process has begun it joins that change and does nothing. 0, or -1
 * with MOLB_ERR_LOCK (a record stands: another change, alive or not yet finished),
 * MOLB_ERR_OPEN (something not ours at a copy or the record path) or MOLB_ERR_WRITE, with
 * nothing changed. */
inline int FileTxnBegin(const FileTxnSet &set)
{
	return FileTxn::Begin(set);
}

/* The files hold the new state: the record is marked committed (fsynced), the copies go,
 * then the record (folder fsynced). A joined change only leaves. -1 with MOLB_ERR_WRITE when the
 * mark cannot be written; the change stays open for FileTxnRollBack. A spoiled change is
 * rolled back instead: -1 with the code of the part that spoiled it. */
inline int FileTxnCommit(const FileTxnSet &set)
{
	return FileTxn::Commit(set);
}

/* Puts every file back as its copy holds it (a file that did not exist is removed),
 * drops the derived data, then removes the record and the copies. A joined change only
 * leaves: the change that began it decides. The error state is kept. */
inline void FileTxnRollBack(const FileTxnSet &set)
{
	FileTxn::RollBack(set);
}

/* Whether this process is inside a change it began. */
inline bool FileTxnActive()
{
	return FileTxn::Active();
}

/* In a child forked inside a change: the change stays the parent's, and the child no
 * longer counts itself inside it, so that it can finish the record once the parent is
 * gone. */
inline void FileTxnForget()
{
	FileTxn::Forget();
}

/* How many parts of this process share the open change (0: none). */
inline int FileTxnDepth()
{
	return FileTxn::Depth();
}

/* A joined part failed after it replaced files: the change can no longer be committed
 * whole, and whichever part ends it last rolls it back. Keeps the error state's code for
 * that ending. */
inline void FileTxnSpoil()
{
	FileTxn::Spoil();
}

/* Whether a record is left: one lstat. A record is a regular file of root or of this
 * user; anything else at the path (a link, a FIFO, a stranger's file) is none. */
inline bool FileTxnPending(const FileTxnSet &set)
{
	return FileTxn::Pending(set);
}

/* Whether the record that stands is held by a live change of another process that names
 * no file (begun over a set of none): it reserves the set, and the files hold what was
 * last committed. A dead one, or one that names files, is no reservation. */
inline bool FileTxnReserved(const FileTxnSet &set)
{
	return FileTxn::Reserved(set);
}

/* Finishes the change a record names, made by a process that is gone: rolled back, or
 * cleared when it was committed; the caller holds the locks of the set. A record is read
 * up to its last whole line: one cut short (a power cut in its mark) is not committed, and
 * a file whose line is cut is put back from its copy when one stands; the temporaries
 * the change left go. 1 finished, 0 no
 * record (or a change of this process), -1 with MOLB_ERR_LOCK when the change is alive in
 * another process (its record is flocked), MOLB_ERR_OPEN when the record cannot be read,
 * and MOLB_ERR_READ_ONLY, MOLB_ERR_IO, MOLB_ERR_NO_SPACE or MOLB_ERR_WRITE when a file
 * cannot be put back: the record then stays. */
inline int FileTxnRecover(const FileTxnSet &set)
{
	return FileTxn::Recover(set);
}

/* The change this process began over a set of none (a reservation of the record) becomes
 * one over set, whose record has the same path: the new record is written under a
 * temporary and renamed over the old one, then the copies are kept, so that a kill at any
 * step leaves one of the two records whole and held by no one, which the next recovery
 * finishes (dropping the derived data either way). 0; or -1 with the code, the change
 * still open for FileTxnRollBack: over the set once its record was placed, else the
 * reservation as it was. */
inline int FileTxnWiden(const FileTxnSet &set)
{
	return FileTxn::Widen(set);
}

} // namespace molb

#endif

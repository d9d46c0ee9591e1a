/* Private to the lock functions of the file family: the process-wide lock table. */
#ifndef MOLB_FILE_LOCK_TABLE_H
#define MOLB_FILE_LOCK_TABLE_H

#include <stdint.h>
#include <stdio.h>

#define MOLB_LOCK_DIR "/tmp/lock/"

struct MOLBFileLockEntry {
	FILE *stream; /* open while this process holds the file */
	const char *path;
	int32_t bit;
	int32_t count; /* nesting depth within this process */
	int32_t operation; /* MOLB_LOCK_SH or MOLB_LOCK_EX, as taken */
};

/* Rows in the order they are taken; the terminating row has bit 0. */
extern MOLBFileLockEntry gMOLBFileLockTable[];

/* The hook of file_lock_hold.h: called before the last exclusive hold of bits ends. */
struct MOLBFileLockHoldHook {
	int32_t bits;
	void (*pfnEnds)(void);
};
extern MOLBFileLockHoldHook gMOLBFileLockHoldHook;

#endif

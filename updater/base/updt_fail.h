/* The one way the update program reports a failure of one of its operations. */
#ifndef ZEPA_UPDATER_UPDT_FAIL_H
#define ZEPA_UPDATER_UPDT_FAIL_H

/* Logs the message at LOG_ERR and gives -1, the failure result, so that a failure path
 * reads "return UPDTFail(...)"; errno stays as the failure left it. The caller writes
 * the message's own form: "%s(%d)" with function and line, or "%s:%d". */
int UPDTFail(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif

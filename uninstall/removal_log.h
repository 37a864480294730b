// RemovalLog: the uninstaller's log lines about one removal, for an administrator reading
// the /LOG= file: what the record listed, what went, what stayed and why (the full path, the
// Windows error and its text), what waits for the restart, and each registry key with its
// hive and view. It only looks: the removal itself is UninstallRecord's.
#pragma once
#include <stdint.h>

#include "foundation/run_log.h"
#include "uninstall/uninstall_record.h"

class RemovalLog {
 public:
  // log and record are borrowed and must outlive this object.
  RemovalLog(RunLog& log, const UninstallRecord& record) : log_(log), record_(record) {}
  RemovalLog(const RemovalLog&) = delete;
  RemovalLog& operator=(const RemovalLog&) = delete;

  // After the removal: for each listed path "removed <path>" (gone) or "not removed: <path>: <reason>
  // (error <n>)"; each file and folder left for the restart; each registry key removed or
  // still there. Does nothing when the log is closed.
  void after();

 private:
  RunLog& log_;
  const UninstallRecord& record_;
};

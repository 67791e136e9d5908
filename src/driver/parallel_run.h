// A run over many files with several workers, whose output is that of one.
//
// Each worker edits one file at a time with a context of its own, whose
// messages and outcomes are recorded in that file's place of an ordered
// window. The caller's thread replays the window's first file into the
// run's report as it comes, and each file after it once every file before
// it is done, so the report, the messages and the tally are those of one
// worker. Records wait for their turn up to a bound of bytes; a worker
// that would pass it waits. Opens wait for their turn at a file (device
// and inode) while an earlier file may still touch it, so the bytes each
// file is left with are those of one worker too.
#pragma once

#include <memory>
#include <string>

#include "edit/edit_context.h"
#include "report/run_report.h"
#include "support/result.h"

namespace hexquill {

// One name to edit: a file argument, or a name of the list at list.
struct file_job {
  std::string name;
  const char *list = nullptr;  // null for a file argument
  bool too_long = false;       // the list's name was cut: reported, not opened
};

// How the window is bounded.
struct window_limits {
  size_t files;         // files taken in but not yet replayed
  size_t record_bytes;  // bytes of records waiting for their turn
};

// The limits for workers: enough files ahead of each that a slow file
// (a large archive) holds up the others late, and that the caller's thread
// is woken for many at a time; 128 KiB of records for each and one more.
window_limits limits_for(unsigned workers);

class parallel_run {
public:
  // Starts up to workers threads, with the stop signals blocked in them so
  // that the caller's thread takes those signals. context gives the
  // request, the opener and the stop flag; its sinks are not used.
  parallel_run(const edit_context &context, run_report &report, unsigned workers, window_limits limits);
  ~parallel_run();
  parallel_run(const parallel_run &) = delete;
  parallel_run &operator=(const parallel_run &) = delete;

  // The threads that started; none when the system refused the first.
  unsigned workers() const;

  // Queues a file behind those before it; while the window is full it
  // replays what is done.
  void add(file_job job);

  // Replays every file queued, in order, then ends the workers: failed when
  // a replayed file failed. After a stop the replay ends with the first
  // file that a stop may have cut short; the files after it are left out.
  status finish();

  struct state;

private:
  // Hands the names queued so far to the window.
  void flush();

  std::unique_ptr<state> state_;
};

// The processors this process may run on, at least 1.
unsigned available_cpus();

}  // namespace hexquill

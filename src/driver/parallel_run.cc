#include "driver/parallel_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "driver/listed_files.h"
#include "edit/edit_file.h"

namespace hexquill {

namespace {

// One call into a file's sinks, kept until its turn.
struct recorded_event {
  enum class kind : unsigned char { tool_message, plain_message, object } what;
  std::string text;  // a message
  std::string file, display, member, holder, nested_member;
  bool in_archive = false;
  object_outcome outcome;  // its changes point into changes when replayed
  std::vector<field_change> changes;
};

// About what an event holds, for the window's bound.
size_t held_bytes(const recorded_event &event)
{
  return sizeof event + event.text.capacity() + event.file.capacity() + event.display.capacity() +
         event.member.capacity() + event.holder.capacity() + event.nested_member.capacity() +
         event.changes.capacity() * sizeof(field_change);
}

enum class job_state : unsigned char { queued, running, done, skipped };

struct job_slot {
  explicit job_slot(file_job taken) : job(std::move(taken)) {}

  file_job job;
  job_state state = job_state::queued;
  std::vector<recorded_event> events;
  size_t held = 0;
  bool replay_started = false;
  status result = status::failed;
  bool stop_seen = false;  // a stop was asked by the time it ended
  // Its turn at the files it opens: the file argument's own, and whether
  // it may open others.
  bool opened = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool kind_known = false;
  file_kind kind = file_kind::single_object;

  bool finished() const { return state == job_state::done || state == job_state::skipped; }
  // Whether this earlier file may still touch (dev, ino).
  bool may_touch(dev_t other_dev, ino_t other_ino) const
  {
    return !finished() &&
           (!kind_known || kind == file_kind::thin_archive || (dev == other_dev && ino == other_ino));
  }
};

// What the replay hands the report for the first file, taken out of the
// window under the lock and given to the report outside it.
struct replay_batch {
  std::string name;
  bool start = false;
  bool finish = false;
  status result = status::failed;
  std::vector<recorded_event> events;
};

// A file a worker has edited, not yet handed to the window: a worker takes
// a few files at once when nothing waits for its turn, and hands them over
// together, so that the run's lock is taken once for them.
struct edited_file {
  uint64_t seq = 0;
  job_slot *slot = nullptr;
  bool started = false;
  status result = status::failed;
  bool stop_seen = false;
  std::vector<recorded_event> events;
  size_t bytes = 0;
};

// The most files a worker takes at once.
constexpr size_t most_taken = 16;

// How long the caller's thread waits at most before it looks at the stop
// flag again: a signal handler cannot wake a condition variable.
constexpr std::chrono::milliseconds stop_poll{50};

}  // namespace

struct parallel_run::state {
  state(const edit_context &base, run_report &out, window_limits bounds)
      : context(base), report(out), limits(bounds), takes_turns(writes_files(base.request))
  {
  }

  void work();
  void run_job(edited_file &file, std::vector<edited_file> &earlier);
  void hand_over_edited(std::unique_lock<std::mutex> &lock, std::vector<edited_file> &files);
  size_t files_to_take() const;
  void keep_events(job_slot &slot, std::vector<recorded_event> &events, size_t bytes);
  void hand_over(uint64_t seq, job_slot &slot, std::vector<recorded_event> &events, size_t bytes,
                 std::vector<edited_file> &earlier);
  void wait_for_room(std::unique_lock<std::mutex> &lock, uint64_t seq, const job_slot &slot, size_t bytes);
  void wake_main(bool urgent);
  void wait_in_main(std::unique_lock<std::mutex> &lock);
  void opened(uint64_t seq, job_slot &slot, dev_t dev, ino_t ino);
  void kind_known(job_slot &slot, file_kind kind);
  bool clear_before(uint64_t seq, dev_t dev, ino_t ino) const;
  job_slot &slot_at(uint64_t seq) { return window[static_cast<size_t>(seq - head_seq)]; }
  const job_slot &slot_at(uint64_t seq) const { return window[static_cast<size_t>(seq - head_seq)]; }
  bool take_batch(replay_batch &batch);
  void play(replay_batch &batch);
  void replay_ready(std::unique_lock<std::mutex> &lock);

  const edit_context &context;
  run_report &report;
  const window_limits limits;
  // Without writes every order of reads sees the same bytes: no file
  // waits for its turn.
  const bool takes_turns;
  std::vector<pthread_t> threads;

  std::mutex mutex;
  std::condition_variable work_ready;   // a file was queued, or the run closed
  std::condition_variable main_ready;   // enough to replay, or workers waiting for it
  std::condition_variable room_ready;   // records were replayed
  std::condition_variable turn_ready;   // a file's kind became known, or it ended
  std::deque<job_slot> window;          // from the first file not replayed on
  uint64_t head_seq = 0;                // the number of window's first file
  uint64_t next_take = 0;               // the next file a worker takes
  size_t held_total = 0;
  unsigned turn_waiters = 0;
  // Changed under the lock; the caller's thread also reads it without, to
  // decide whether to hand its queued names over at once.
  std::atomic<unsigned> idle_workers{0};
  std::vector<file_job> names;  // queued by the caller's thread, not yet in the window
  size_t done_count = 0;      // files in the window that ended
  bool main_waiting = false;
  bool closed = false;
  bool replay_ended = false;  // after a stop: nothing more is replayed
  status result = status::ok;
  std::string replayed_name;  // the file being replayed; the caller's thread's alone
};

namespace {

// A worker's sinks for one file: everything goes into the file's record,
// gathered here and handed over in pieces, so that a small file takes the
// run's lock once when it ends.
class job_recorder final : public diag_sink, public outcome_sink, public file_turn {
public:
  job_recorder(parallel_run::state &run, uint64_t seq, job_slot &slot, std::vector<edited_file> &earlier)
      : run_(run), seq_(seq), slot_(slot), earlier_(earlier)
  {
  }

  void tool_message(const char *text, size_t length) override { message(recorded_event::kind::tool_message, text, length); }
  void plain_message(const char *text, size_t length) override
  {
    message(recorded_event::kind::plain_message, text, length);
  }
  void object_done(const object_name &name, const object_outcome &outcome) override
  {
    // The outcome's changes are a view of the edit's record: kept as a copy.
    keep({recorded_event::kind::object, {}, std::string(name.file), std::string(name.display),
          std::string(name.member), std::string(name.holder), std::string(name.nested_member), name.in_archive,
          outcome, std::vector<field_change>(outcome.changes.begin(), outcome.changes.end())});
  }
  void opened(dev_t dev, ino_t ino) override { run_.opened(seq_, slot_, dev, ino); }
  void kind_known(file_kind kind) override { run_.kind_known(slot_, kind); }

  // What is gathered and not yet handed over.
  std::vector<recorded_event> &gathered() { return gathered_; }
  size_t gathered_bytes() const { return bytes_; }

private:
  // A piece of this size goes to the window while the file goes on.
  static constexpr size_t piece_bytes = size_t{16} << 10;

  void message(recorded_event::kind what, const char *text, size_t length)
  {
    keep({what, std::string(text, length), {}, {}, {}, {}, {}, false, {}, {}});
  }
  void keep(recorded_event &&event)
  {
    bytes_ += held_bytes(event);
    gathered_.push_back(std::move(event));
    if (bytes_ >= piece_bytes) {
      run_.hand_over(seq_, slot_, gathered_, bytes_, earlier_);
      bytes_ = 0;
    }
  }

  parallel_run::state &run_;
  const uint64_t seq_;
  job_slot &slot_;
  std::vector<edited_file> &earlier_;  // the worker's files before this one, not yet handed over
  std::vector<recorded_event> gathered_;
  size_t bytes_ = 0;
};

void *worker_main(void *run)
{
  static_cast<parallel_run::state *>(run)->work();
  return nullptr;
}

}  // namespace

// A few files at once when no file waits for its turn and many are
// queued; one at a time otherwise.
size_t parallel_run::state::files_to_take() const
{
  size_t queued = static_cast<size_t>(head_seq + window.size() - next_take);
  if (takes_turns)
    return 1;
  size_t share = queued / (2 * threads.size());
  return share < 1 ? 1 : share > most_taken ? most_taken : share;
}

void parallel_run::state::work()
{
  std::vector<edited_file> files;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++idle_workers;
    work_ready.wait(lock, [this] { return next_take < head_seq + window.size() || closed; });
    --idle_workers;
    if (next_take == head_seq + window.size())
      return;
    size_t count = files_to_take();
    for (size_t i = 0; i < count; ++i) {
      edited_file file;
      file.seq = next_take++;
      file.slot = &slot_at(file.seq);
      file.slot->state = job_state::running;
      files.push_back(std::move(file));
    }
    lock.unlock();
    std::vector<edited_file> done;
    for (edited_file &file : files) {
      // Nothing starts after a stop.
      if (!context.stop_asked())
        run_job(file, done);
      done.push_back(std::move(file));
    }
    files.clear();
    lock.lock();
    hand_over_edited(lock, done);
  }
}

// Edits one file with the worker's own sinks, without the lock; earlier
// are the worker's files before it, which a large record hands over first.
void parallel_run::state::run_job(edited_file &file, std::vector<edited_file> &earlier)
{
  job_recorder recorder(*this, file.seq, *file.slot, earlier);
  const edit_context own{context.request, recorder, context.opener, context.stop, &recorder, &recorder};
  const file_job &job = file.slot->job;
  file.started = true;
  file.result = job.list == nullptr ? edit_one_file(own, job.name.c_str())
                                    : edit_listed_name(own, job.name.c_str(), job.too_long, job.list);
  file.stop_seen = context.stop_asked();
  file.events = std::move(recorder.gathered());
  file.bytes = recorder.gathered_bytes();
}

// Hands the worker's edited files to the window, in order, with the lock
// held: each waits for room as the first file's may not.
void parallel_run::state::hand_over_edited(std::unique_lock<std::mutex> &lock, std::vector<edited_file> &files)
{
  for (edited_file &file : files) {
    job_slot &slot = *file.slot;
    if (file.started) {
      wait_for_room(lock, file.seq, slot, file.bytes);
      if (!replay_ended)
        keep_events(slot, file.events, file.bytes);
      slot.result = file.result;
      slot.stop_seen = file.stop_seen;
      slot.state = job_state::done;
    } else {
      slot.state = job_state::skipped;
    }
    ++done_count;
    wake_main(!file.started);
  }
  files.clear();
  if (turn_waiters != 0)
    turn_ready.notify_all();
}

void parallel_run::state::keep_events(job_slot &slot, std::vector<recorded_event> &events, size_t bytes)
{
  if (slot.events.empty()) {
    slot.events = std::move(events);
  } else {
    for (recorded_event &event : events)
      slot.events.push_back(std::move(event));
  }
  events.clear();
  slot.held += bytes;
  held_total += bytes;
}

// Waits until the window can hold bytes more. The first file's worker may
// always hand over a piece when its own are replayed, so the run goes on
// whatever the others hold.
void parallel_run::state::wait_for_room(std::unique_lock<std::mutex> &lock, uint64_t seq, const job_slot &slot,
                                        size_t bytes)
{
  auto room = [&] {
    return replay_ended || held_total + bytes <= limits.record_bytes || (seq == head_seq && slot.held == 0);
  };
  if (room())
    return;
  wake_main(true);
  room_ready.wait(lock, room);
}

// The caller's thread is woken for a batch of ended files, not for each:
// when the first file has ended and half the window has, or no file is
// left for a worker to take; at once (urgent) when a worker waits for it.
void parallel_run::state::wake_main(bool urgent)
{
  if (!main_waiting)
    return;
  bool replayable = !window.empty() && window.front().finished();
  if (urgent || (replayable && (done_count * 2 >= limits.files || next_take == head_seq + window.size())))
    main_ready.notify_one();
}

void parallel_run::state::wait_in_main(std::unique_lock<std::mutex> &lock)
{
  main_waiting = true;
  main_ready.wait_for(lock, stop_poll);
  main_waiting = false;
}

void parallel_run::state::hand_over(uint64_t seq, job_slot &slot, std::vector<recorded_event> &events, size_t bytes,
                                    std::vector<edited_file> &earlier)
{
  std::unique_lock<std::mutex> lock(mutex);
  // The worker's earlier files go first: this one's turn may wait for them.
  hand_over_edited(lock, earlier);
  wait_for_room(lock, seq, slot, bytes);
  if (!replay_ended) {
    keep_events(slot, events, bytes);
    wake_main(seq == head_seq);
  }
  events.clear();
}

bool parallel_run::state::clear_before(uint64_t seq, dev_t dev, ino_t ino) const
{
  for (uint64_t earlier = head_seq; earlier < seq; ++earlier)
    if (slot_at(earlier).may_touch(dev, ino))
      return false;
  return true;
}

void parallel_run::state::opened(uint64_t seq, job_slot &slot, dev_t dev, ino_t ino)
{
  if (!takes_turns)
    return;
  std::unique_lock<std::mutex> lock(mutex);
  if (!slot.opened) {
    slot.opened = true;
    slot.dev = dev;
    slot.ino = ino;
  }
  // Every wait is for an earlier file, and the first file never waits:
  // no two workers wait for each other.
  ++turn_waiters;
  turn_ready.wait(lock, [&] { return clear_before(seq, dev, ino); });
  --turn_waiters;
}

void parallel_run::state::kind_known(job_slot &slot, file_kind kind)
{
  // Without turns only the caller's thread reads it, after the file ended.
  if (!takes_turns) {
    slot.kind = kind;
    return;
  }
  std::lock_guard<std::mutex> guard(mutex);
  slot.kind_known = true;
  slot.kind = kind;
  if (turn_waiters != 0)
    turn_ready.notify_all();
}

// Takes what the first file has to replay out of the window; false when
// there is nothing. Called with the lock held.
bool parallel_run::state::take_batch(replay_batch &batch)
{
  if (window.empty() || replay_ended)
    return false;
  job_slot &first = window.front();
  if (first.state == job_state::skipped) {
    replay_ended = true;
    room_ready.notify_all();
    return false;
  }
  batch.start = !first.replay_started;
  batch.finish = first.state == job_state::done;
  if (!batch.start && !batch.finish && first.events.empty())
    return false;
  first.replay_started = true;
  if (batch.start)
    batch.name = first.job.name;
  batch.result = first.result;
  batch.events = std::move(first.events);
  first.events.clear();
  // A file that a stop may have cut short is the last one shown: an
  // archive that ended after the stop. One object is never cut.
  if (batch.finish && first.stop_seen && first.kind != file_kind::single_object)
    replay_ended = true;
  held_total -= first.held;
  first.held = 0;
  if (batch.finish) {
    window.pop_front();
    ++head_seq;
    --done_count;
  }
  room_ready.notify_all();
  return true;
}

// Hands a batch to the report; called without the lock.
void parallel_run::state::play(replay_batch &batch)
{
  // The report keeps the name, not a copy, until the file is done.
  if (batch.start) {
    replayed_name = std::move(batch.name);
    report.file_started(replayed_name.c_str());
  }
  for (recorded_event &event : batch.events) {
    switch (event.what) {
    case recorded_event::kind::tool_message:
      report.tool_message(event.text.data(), event.text.size());
      break;
    case recorded_event::kind::plain_message:
      report.plain_message(event.text.data(), event.text.size());
      break;
    case recorded_event::kind::object:
      event.outcome.changes = event.changes;
      report.object_done({event.file, event.display, event.member, event.holder, event.nested_member,
                          event.in_archive},
                         event.outcome);
      break;
    }
  }
  batch.events.clear();
  if (batch.finish) {
    report.file_done(batch.result);
    if (batch.result != status::ok)
      result = status::failed;
  }
}

// Replays every file that is ready, taken out of the window in batches and
// handed to the report without the lock, until nothing is ready: what
// ended while the report was written is replayed too, since nothing wakes
// a caller that was not waiting.
void parallel_run::state::replay_ready(std::unique_lock<std::mutex> &lock)
{
  std::vector<replay_batch> batches;
  for (;;) {
    replay_batch batch;
    while (take_batch(batch)) {
      bool more = batch.finish;
      batches.push_back(std::move(batch));
      batch = replay_batch();
      if (!more)
        break;
    }
    if (batches.empty())
      return;
    lock.unlock();
    for (replay_batch &taken : batches)
      play(taken);
    batches.clear();
    lock.lock();
  }
}

window_limits limits_for(unsigned workers)
{
  return {size_t{128} * workers, (size_t{128} << 10) * (workers + 1)};
}

parallel_run::parallel_run(const edit_context &context, run_report &report, unsigned workers, window_limits limits)
    : state_(std::make_unique<state>(context, report, limits))
{
  // The caller's thread takes the stop signals, so that a write of the
  // report blocked on a reader that stopped reading returns.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaddset(&stops, signal_number);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  for (unsigned i = 0; i < workers; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, worker_main, state_.get()) != 0)
      break;
    state_->threads.push_back(thread);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

parallel_run::~parallel_run()
{
  if (!state_->threads.empty())
    (void)finish();
}

unsigned parallel_run::workers() const
{
  return static_cast<unsigned>(state_->threads.size());
}

// Names go to the window a few at a time, so that the run's lock is taken
// once for them and the workers are woken for several; at once when every
// worker is idle (the start, a list that comes slowly).
constexpr size_t names_at_once = 32;

void parallel_run::add(file_job job)
{
  state &run = *state_;
  run.names.push_back(std::move(job));
  if (run.names.size() >= names_at_once || run.idle_workers.load(std::memory_order_relaxed) == run.threads.size())
    flush();
}

void parallel_run::flush()
{
  state &run = *state_;
  std::unique_lock<std::mutex> lock(run.mutex);
  size_t next = 0;
  while (next < run.names.size()) {
    while (run.window.size() >= run.limits.files && !run.replay_ended) {
      run.replay_ready(lock);
      if (run.window.size() >= run.limits.files && !run.replay_ended)
        run.wait_in_main(lock);
    }
    // After a stop the window is no longer emptied, and nothing would start.
    if (run.replay_ended)
      break;
    size_t from = next;
    for (; next < run.names.size() && run.window.size() < run.limits.files; ++next)
      run.window.emplace_back(std::move(run.names[next]));
    // One idle worker for each name: the others would only wake to wait again.
    unsigned idle = run.idle_workers.load(std::memory_order_relaxed);
    for (size_t woken = 0; woken < next - from && woken < idle; ++woken)
      run.work_ready.notify_one();
  }
  run.names.clear();
}

status parallel_run::finish()
{
  state &run = *state_;
  flush();
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.closed = true;
    run.work_ready.notify_all();
    for (;;) {
      run.replay_ready(lock);
      if (run.window.empty() || run.replay_ended)
        break;
      run.wait_in_main(lock);
    }
    // Past the end of the replay nothing waits for room.
    run.replay_ended = true;
    run.room_ready.notify_all();
  }
  for (pthread_t thread : run.threads)
    pthread_join(thread, nullptr);
  run.threads.clear();
  return run.result;
}

unsigned available_cpus()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace hexquill

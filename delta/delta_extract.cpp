// Delta extraction: count the line feeds, and stream the lines through the INSERT parser into
// the seen-hash set and the output writer.
//
// The input is mapped into memory and cut into stretches of about 1 MiB that end after a line
// feed (every line feed ends a line, so no line straddles two stretches). A stretch goes
// through three steps: parsing (its hashes, made ready for the set), lookups, and emission
// (its new hashes handed to the writing thread, its lines to the progress record). The set is
// split in two halves by one bit of the hash text, and the lookups of each half run stretch
// after stretch in line order, so the first appearance of every hash is found in its half;
// emission runs in line order too. The converting thread looks up the first half, the helper
// thread the second, so the hot lines of each half stay in one core's cache (measured at 16
// million lines: 12% less time than either thread taking either half); otherwise both take
// whatever step is ready, emission first, then their lookups, then parsing, so both cores
// stay busy. A third thread writes.
//
// The meter needs the number of line feeds before it starts. A parsed stretch knows its own,
// so the conversion starts at once and the count adds up those of the stretches parsed; after
// kConvertWhileCounting, what is left is only counted, by both threads, and the meter starts.
// A delta of a gigabyte is thus read once, not twice. The lines converted before the meter
// starts reach the progress record once it has looked at it, as if only then converted.
//
// An input that cannot be mapped (no address space left for it) is read in chunks instead:
// the helper thread alone reads and parses it, in order; lookups and emission are as above.
#include "delta/delta_extract.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "util/cancel.h"
#include "delta/delta_reader.h"
#include "output/hash_writer.h"
#include "delta/insert_parser.h"
#include "util/seen_hash_set.h"
#include "util/unicode_space.h"
#include "report/failure.h"
#include "report/progress_meter.h"
#include "report/run_log.h"

namespace quorvane {

namespace {

constexpr std::string_view kInsertInto = "INSERT INTO";

// How long a mapped input is converted while its line feeds are counted, before the rest is
// only counted so that the meter can start. A delta release of a gigabyte is converted whole
// in that time, reading the input once; a larger input shows its first progress entry at
// most this much later than after a count alone.
constexpr std::chrono::milliseconds kConvertWhileCounting{2000};
std::atomic<int64_t> g_convert_while_counting_ms{kConvertWhileCounting.count()};

// The set is looked up in halves, each by one thread: a hash goes to the half its text's last
// byte names, so repeats of a text always meet in the same half. The split is by
// text, not by the set's seeded mix, so that parsing can tell the half before preparing.
constexpr size_t kHalves = 2;
inline size_t half_of(std::string_view hash) {
  return hash.empty() ? 0 : static_cast<unsigned char>(hash.back()) & 1;
}

// The set's halves.
using SeenHalves = std::array<SeenHashSet, kHalves>;

// The hashes of the data lines of one stretch of the input, in line order, prepared for the
// set, and the number of lines the stretch held; then what the lookups found.
struct ParsedStretch {
  std::string text;                             // the hashes, one after another
  std::vector<size_t> ends;                     // where each hash ends in text
  std::vector<SeenHashSet::Prepared> prepared;  // each hash made ready for its half of the set
  std::vector<uint8_t> half;                    // each hash's half
  std::array<std::vector<uint32_t>, kHalves> of_half;  // the hashes of each half, in order
  std::array<std::vector<uint8_t>, kHalves> fresh;     // per hash of of_half: first appearance
  uint64_t lines = 0;
  uint64_t line_feeds = 0;   // line-feed bytes in the stretch
  uint64_t extracted = 0;    // rows with a hash
  std::exception_ptr error;  // what stopped the stretch, after the hashes found before it

  void clear() {
    text.clear();
    ends.clear();
    prepared.clear();
    half.clear();
    for (auto& v : of_half) v.clear();
    for (auto& v : fresh) v.clear();
    lines = 0;
    line_feeds = 0;
    extracted = 0;
    error = nullptr;
  }
  std::string_view hash(size_t i) const {
    size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

// The per-line work of a parsing thread: every line counts and is checked for a stop request;
// the hash of every data line goes into `out`.
class LineParser {
 public:
  LineParser(const std::string& hash_type, const SeenHalves& seen)
      : hashes_(hash_type), seen_(seen) {}

  void take(std::string_view line, ParsedStretch& out) {
    ++out.lines;
    if (cancel_requested()) throw_if_cancelled();
    line = trim_unicode_space(line);
    if (line.size() < kInsertInto.size() ||
        std::memcmp(line.data(), kInsertInto.data(), kInsertInto.size()) != 0) {
      return;
    }
    std::optional<std::string_view> hash = hashes_.value(line);
    // A CR reaches a value only where the reader kept one inside quotes (file names). In the
    // hash column it would break the one-hash-per-line list; such a line, cut at its CR,
    // would have given no hash either.
    if (!hash || hash->empty() || hash->find('\r') != std::string_view::npos) return;
    ++out.extracted;
    size_t half = half_of(*hash);
    out.of_half[half].push_back(static_cast<uint32_t>(out.ends.size()));
    out.half.push_back(static_cast<uint8_t>(half));
    out.text.append(*hash);
    out.ends.push_back(out.text.size());
    seen_[half].prepare(*hash, &out.prepared.emplace_back());
  }

 private:
  InsertValueReader hashes_;
  const SeenHalves& seen_;
};

// Looks the hashes of one half of a stretch up in that half of the set, in line order.
// Slots are prefetched a few hashes ahead, since every probe of a table of tens of megabytes
// is a cache miss (measured: 56 ns per hash against 154 ns for probes one after another).
void look_up(SeenHashSet& seen, size_t half, ParsedStretch& s) {
  constexpr size_t kAhead = 8;
  const std::vector<uint32_t>& at = s.of_half[half];
  std::vector<uint8_t>& fresh = s.fresh[half];
  size_t n = at.size();
  fresh.resize(n);
  for (size_t j = 0; j < n && j < kAhead; ++j) seen.prefetch(s.prepared[at[j]]);
  for (size_t j = 0; j < n; ++j) {
    if (j + kAhead < n) seen.prefetch(s.prepared[at[j + kAhead]]);
    fresh[j] = seen.insert(s.prepared[at[j]], s.hash(at[j]));
  }
}

// How far ahead of the line being parsed the stretch is asked of memory, a cache line at a
// time. The processor's own prefetcher follows a stream within a 4 KiB page only, and the
// parsing otherwise waits for memory at the start of every page (measured at 16 million
// lines, 20 runs paired with the same build without it: 0.91 times the wall time, 0.90 the
// user time; 512 bytes or 2 KiB ahead did no better).
constexpr size_t kReadAhead = 1024;

// The stretches of a mapped input, handed out in order.
class MappedStretches {
 public:
  static constexpr size_t kStretch = 1 << 20;

  explicit MappedStretches(std::string_view text) : text_(text) {}

  bool done() const { return begin_ >= text_.size(); }
  // Where the next stretch begins.
  size_t position() const { return begin_; }
  // The next stretch: [*begin, *end) of the text, ending after a line feed or at the end.
  // The search for that line feed runs past the nominal end only over a line longer than a
  // stretch, so the whole input is searched once at most.
  void claim(size_t* begin, size_t* end) {
    *begin = begin_;
    size_t from = std::min(text_.size(), begin_ + kStretch);
    const void* lf = from < text_.size()
                         ? std::memchr(text_.data() + from, '\n', text_.size() - from)
                         : nullptr;
    begin_ = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text_.data()) + 1
                : text_.size();
    *end = begin_;
  }

 private:
  std::string_view text_;
  size_t begin_ = 0;
};

// The work shared by the converting thread and the helper thread: the steps of every stretch,
// taken by whichever thread is free. A few slots circulate, so memory stays flat and parsing
// that runs ahead waits.
class StretchPipeline {
 public:
  // Slots for a text list: the parsed hashes of four stretches (about 300 KiB each) stay in a
  // core's 2 MiB L2 cache until their lookups and emission read them (measured at 16 million
  // lines, 20 runs paired with 16 slots: 0.89 times the wall time; 3, 5 or 6 slots, or 8 of
  // half the size, did no better than 4). A JSON list keeps 16: its writing thread formats
  // every item and shares the cores with the pipeline, whose parsing then needs room to run
  // ahead (4 slots there: 1.08 times the wall time of 16, 16 runs paired).
  static constexpr size_t kTextSlots = 4;
  static constexpr size_t kJsonSlots = 16;
  static constexpr size_t kCountStretch = 4 << 20;
  // Streaming input: hashes or lines per stretch.
  static constexpr size_t kStreamHashes = 4096;
  static constexpr size_t kStreamLines = 16384;

  StretchPipeline(const MappedFile* mapped, const std::string& hash_type, SeenHalves& seen,
                  size_t slots)
      : mapped_(mapped),
        hash_type_(hash_type),
        seen_(seen),
        stretches_(mapped ? mapped->text() : std::string_view()),
        slots_(slots) {
    helper_ = std::thread([this] { help(); });
  }
  // Stops and joins the helper: on every way out, a failure of the converting thread included.
  ~StretchPipeline() { join(); }
  void join() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  // Mapped input: the number of line feeds, counted by both threads before any stretch is
  // claimed. Throws what the mapping reports, and CancelledError on a stop request.
  uint64_t count_line_feeds_mapped() {
    std::unique_lock<std::mutex> lock(mu_);
    return count_rest(lock);
  }

  // Mapped input, converting thread: converts from the start of the input, as run() does,
  // while the line feeds are counted on the way, until `until`; then counts the line feeds of
  // what is left with both threads. Returns the number of line feeds of the whole input. The
  // stretches converted meanwhile are read once instead of twice (measured at 16 million
  // lines, converted whole before the meter starts: a tenth less time than counting first,
  // medians of 16 runs paired). Their lines reach the progress record once the meter started.
  // Throws what the mapping reports, and CancelledError on a stop request; a failure of a
  // step ends the converting part and is rethrown by run().
  template <class Emit>
  uint64_t count_while_converting(Emit&& emit, std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu_);
    Emitting emitting(*this, lock, emit);
    while (!failure_ && !stretches_.done() && std::chrono::steady_clock::now() < until) {
      if (cancel_requested()) break;
      if (!step(lock, false)) changed_.wait_until(lock, until);
    }
    return count_rest(lock);
  }

  // Streaming input: the helper thread reads `reader` in order from now on.
  void stream_from(LineReader* reader) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stream_ = reader;
    }
    changed_.notify_all();
  }

  // Converting thread: emit(stretch) runs for every stretch in line order, on either thread,
  // one at a time; meanwhile this thread takes any other step that is ready. Returns when
  // every stretch is emitted; rethrows the first failure of a step, and a stretch's failure
  // after its hashes are emitted. Nothing calls emit once this returns or throws.
  template <class Emit>
  void run(Emit&& emit) {
    std::unique_lock<std::mutex> lock(mu_);
    Emitting emitting(*this, lock, emit);
    for (;;) {
      if (failure_) {
        changed_.wait(lock, [&] { return !emit_busy_; });
        std::rethrow_exception(failure_);
      }
      if (next_emit_ == stretch_total_) return;
      if (!step(lock, false)) changed_.wait(lock);
    }
  }

 private:
  struct Slot {
    ParsedStretch parsed;
    bool ready = false;      // parsed
    size_t looked_up = 0;    // halves whose lookups are done
  };

  Slot& slot(size_t stretch) { return slots_[stretch % slots_.size()]; }

  // While it lives, steps may emit through `emit`; on every way out it waits for an emission
  // under way, so nothing emits after its frame is gone. `lock` is held on entry and on exit.
  class Emitting {
   public:
    template <class Emit>
    Emitting(StretchPipeline& p, std::unique_lock<std::mutex>& lock, Emit& emit)
        : p_(p), lock_(lock) {
      p_.emit_ = [&emit](ParsedStretch& s) { emit(s); };
      p_.changed_.notify_all();
    }
    ~Emitting() {
      p_.changed_.wait(lock_, [&] { return !p_.emit_busy_; });
      p_.emit_ = nullptr;
    }

   private:
    StretchPipeline& p_;
    std::unique_lock<std::mutex>& lock_;
  };

  // The line feeds of the stretches claimed so far, once they are parsed, and of the input
  // after them, counted by both threads; no stretch is claimed meanwhile. `lock` is held on
  // entry and on return.
  uint64_t count_rest(std::unique_lock<std::mutex>& lock) {
    std::string_view text = mapped_->text();
    rest_begin_ = stretches_.position();
    count_stretches_ = (text.size() - rest_begin_ + kCountStretch - 1) / kCountStretch;
    counting_ = true;
    changed_.notify_all();
    lock.unlock();
    count_share();
    lock.lock();
    changed_.wait(lock, [&] { return (counted_ == count_stretches_ && parsing_ == 0) || stopped_; });
    counting_ = false;
    changed_.notify_all();
    throw_if_cancelled();
    mapped_->check();
    return parsed_line_feeds_ + line_feeds_.load();
  }

  // Counting, by both threads: stretches of kCountStretch bytes claimed one at a time.
  // From the end of the file back to its start: the parsing then starts where the counting
  // ended, on what the caches still hold of it (measured at 16 million lines, medians of 20
  // runs paired with counting from the start: a fifth less time, most of it system time).
  void count_share() {
    std::string_view text = mapped_->text();
    for (;;) {
      size_t claimed = next_count_.fetch_add(1);
      if (claimed >= count_stretches_) return;
      size_t i = count_stretches_ - 1 - claimed;
      uint64_t n = 0;
      if (!cancel_requested()) {
        n = count_line_feeds(text.substr(rest_begin_ + i * kCountStretch, kCountStretch));
      }
      line_feeds_.fetch_add(n);
      std::lock_guard<std::mutex> lock(mu_);
      if (++counted_ == count_stretches_) changed_.notify_all();
    }
  }

  // Takes one step that is ready, if any, and returns whether it did; `lock` is held on entry
  // and on return. Emission comes first, so slots come free; then the lookups of this
  // thread's half, so emission can follow; then parsing. Only the helper parses a streaming
  // input: it is read in order.
  bool step(std::unique_lock<std::mutex>& lock, bool helper) {
    if (failure_ || stopped_) return false;
    if (emit_ && !emit_busy_ && next_emit_ != stretch_total_ && next_emit_ < next_claim_) {
      Slot& s = slot(next_emit_);
      if (s.ready && s.looked_up == kHalves) {
        emit_busy_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
          emit_(s.parsed);
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure) failure = s.parsed.error;  // after the hashes found before it
        lock.lock();
        emit_busy_ = false;
        if (failure) {
          if (!failure_) failure_ = failure;
        } else {
          s.ready = false;
          s.looked_up = 0;
          s.parsed.clear();
          ++next_emit_;
        }
        changed_.notify_all();
        return true;
      }
    }
    size_t h = helper ? 1 : 0;  // the half this thread looks up
    size_t k = next_lookup_[h];
    if (k != stretch_total_ && k < next_claim_ && slot(k).ready) {
      Slot& s = slot(k);
      lock.unlock();
      std::exception_ptr failure;
      try {
        look_up(seen_[h], h, s.parsed);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      bool last = false;
      if (failure) {
        if (!failure_) failure_ = failure;
      } else {
        ++s.looked_up;
        last = ++next_lookup_[h] == stretch_total_;
      }
      changed_.notify_all();
      if (last) {
        // The half is done with: its memory goes back while the other thread still works,
        // not after both are done.
        lock.unlock();
        seen_[h].clear();
        lock.lock();
      }
      return true;
    }
    if (mapped_) {
      if (can_claim()) {
        parse_claimed(lock);
        return true;
      }
    } else if (helper && stream_ && next_claim_ != stretch_total_ &&
               next_claim_ < next_emit_ + slots_.size()) {
      if (!stream_parser_) stream_parser_ = std::make_unique<LineParser>(hash_type_, seen_);
      parse_streamed(lock);
      return true;
    }
    return false;
  }

  bool can_claim() const {
    return !counting_ && !stretches_.done() && next_claim_ < next_emit_ + slots_.size();
  }

  // Parses the next mapped stretch; `lock` is held on entry and on return.
  void parse_claimed(std::unique_lock<std::mutex>& lock) {
    size_t index = next_claim_++;
    size_t begin, end;
    stretches_.claim(&begin, &end);
    if (stretches_.done()) stretch_total_ = next_claim_;
    Slot& slot = this->slot(index);
    ++parsing_;
    lock.unlock();
    std::string_view text = mapped_->text().substr(begin, end - begin);
    try {
      LineParser parser(hash_type_, seen_);
      LineReader reader(mapped_->text().substr(begin));
      std::string_view line;
      size_t asked = 0;  // the stretch before text[asked] is asked of memory
      while (reader.offset() < text.size()) {
        size_t want = std::min(reader.offset() + kReadAhead, text.size());
        for (; asked < want; asked += 64) __builtin_prefetch(text.data() + asked);
        if (!reader.next(&line)) break;
        parser.take(line, slot.parsed);
      }
      // Every line of the stretch ends inside it: its line feeds are those the reader passed.
      slot.parsed.line_feeds = reader.line_feeds();
      if (mapped_->failed()) mapped_->check();
    } catch (...) {
      slot.parsed.error = std::current_exception();
      slot.parsed.line_feeds = count_line_feeds(text);
    }
    lock.lock();
    --parsing_;
    parsed_line_feeds_ += slot.parsed.line_feeds;
    slot.ready = true;
    changed_.notify_all();
    if (parsing_ == 0 && stretches_.done()) {
      // Nothing reads the input again: its pages are unmapped now, while the last lookups
      // and emissions go on, instead of by the one thread left at the end.
      lock.unlock();
      mapped_->release(0, mapped_->text().size());
      lock.lock();
    }
  }

  // Parses the next stretch of a streaming input; `lock` is held on entry and on return.
  void parse_streamed(std::unique_lock<std::mutex>& lock) {
    size_t index = next_claim_++;
    Slot& slot = this->slot(index);
    lock.unlock();
    bool at_end = false;
    try {
      std::string_view line;
      ParsedStretch& out = slot.parsed;
      while (out.ends.size() < kStreamHashes && out.lines < kStreamLines) {
        if (!stream_->next(&line)) {
          at_end = true;
          break;
        }
        stream_parser_->take(line, out);
      }
    } catch (...) {
      slot.parsed.error = std::current_exception();
      at_end = true;
    }
    lock.lock();
    if (at_end) stretch_total_ = next_claim_;
    slot.ready = true;
    changed_.notify_all();
  }

  // The helper thread: any step that is ready, or its share of a count under way, until the
  // converting thread is done.
  void help() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (stopped_) return;
      if (counting_ && next_count_.load() < count_stretches_) {
        lock.unlock();
        count_share();
        lock.lock();
        continue;
      }
      if (!step(lock, true)) changed_.wait(lock);
    }
  }

  const MappedFile* mapped_;
  const std::string& hash_type_;
  SeenHalves& seen_;

  std::mutex mu_;
  std::condition_variable changed_;
  bool stopped_ = false;  // the converting thread is done
  std::exception_ptr failure_;  // the first failed lookup or emission, or a stretch's failure

  // The count (mapped input): the line feeds of the stretches parsed, then those of the rest
  // of the input, from rest_begin_ on, counted in pieces of kCountStretch.
  uint64_t parsed_line_feeds_ = 0;
  size_t parsing_ = 0;  // stretches claimed and not parsed yet
  bool counting_ = false;
  size_t rest_begin_ = 0;
  size_t count_stretches_ = 0;
  std::atomic<size_t> next_count_{0};
  std::atomic<uint64_t> line_feeds_{0};
  size_t counted_ = 0;

  // The stretches: parsed in any order within the slots, looked up and emitted in order.
  MappedStretches stretches_;
  LineReader* stream_ = nullptr;
  std::unique_ptr<LineParser> stream_parser_;  // the helper's, for the streaming input
  size_t next_claim_ = 0;  // stretches claimed for parsing; a claimed one is ready once parsed
  std::array<size_t, kHalves> next_lookup_{};
  size_t next_emit_ = 0;
  bool emit_busy_ = false;
  std::function<void(ParsedStretch&)> emit_;
  size_t stretch_total_ = SIZE_MAX;  // known once the last stretch is claimed (mapped) or read
  std::vector<Slot> slots_;

  std::thread helper_;
};

// The new hashes of one or more stretches, in order of first appearance. For a text list
// they are its lines already (each hash followed by a line feed) and `ends` stays empty.
struct NewHashes {
  std::string text;
  std::vector<size_t> ends;

  void clear() {
    text.clear();
    ends.clear();
  }
};

// A text list gets its new hashes as ready lines, written in one piece per batch (measured at
// 16 million lines: a third less CPU time of the writing thread than a call per hash).
template <class Writer>
constexpr bool kLines = std::is_same_v<Writer, TextHashWriter>;

// Writes the new hashes on a thread of its own, in the order handed over. Writing is the
// kernel's copy of the output into the page cache (and, for JSON, the formatting of each
// item): measured at 8 million lines, a fifth of the conversion's CPU time, which no longer
// holds up the set's lookups. A failure of the writer (a full disk, a stop request) stops the
// thread; the converting thread rethrows it at its next hand-over.
template <class Writer>
class WritingThread {
 public:
  static constexpr size_t kBatches = 4;

  explicit WritingThread(Writer& writer) : writer_(writer) {
    for (size_t i = 0; i < kBatches; ++i) free_.push_back(std::make_unique<NewHashes>());
    thread_ = std::thread([this] { write_batches(); });
  }
  // A failure of the converting thread: what is not written yet is dropped.
  ~WritingThread() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = dropping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // An empty batch to fill. Rethrows a failure of the writer.
  std::unique_ptr<NewHashes> take_free() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return error_ || !free_.empty(); });
    if (error_) std::rethrow_exception(error_);
    std::unique_ptr<NewHashes> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void hand_over(std::unique_ptr<NewHashes> b) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      full_.push_back(std::move(b));
    }
    changed_.notify_all();
  }
  // Returns once everything handed over is written; rethrows a failure of the writer.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void write_batches() {
    for (;;) {
      std::unique_ptr<NewHashes> b;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
        if (dropping_ || full_.empty()) return;
        b = std::move(full_.front());
        full_.pop_front();
      }
      try {
        if constexpr (kLines<Writer>) {
          writer_.add_lines(b->text);
        } else {
          size_t begin = 0;
          for (size_t end : b->ends) {
            writer_.add(std::string_view(b->text).substr(begin, end - begin));
            begin = end;
          }
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(mu_);
        error_ = std::current_exception();
        changed_.notify_all();
        return;
      }
      b->clear();
      {
        std::lock_guard<std::mutex> lock(mu_);
        free_.push_back(std::move(b));
      }
      changed_.notify_all();
    }
  }

  Writer& writer_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<NewHashes>> free_;
  std::deque<std::unique_ptr<NewHashes>> full_;
  bool closed_ = false;    // nothing more will be handed over
  bool dropping_ = false;  // ... and what is waiting is not written
  std::exception_ptr error_;
  std::thread thread_;
};

// The emission of one stretch, in line order: its lines count for progress, and its hashes
// that the lookups found new are handed to the writing thread. Runs on either thread, one
// stretch at a time (the pipeline orders the calls).
//
// Lines converted before the meter starts (while the line feeds are still being counted) are
// held back: the meter's first look must find the count still at 0, as it would when lines
// were only then being read. They reach the record in one step after that look.
template <class Writer>
class HashSink {
 public:
  static constexpr size_t kBatchBytes = 256 << 10;  // new hashes handed over at once

  HashSink(WritingThread<Writer>& writing, ProgressRecord& processed_rows)
      : writing_(writing), processed_rows_(processed_rows) {}

  // The meter is running: held lines go to the record once it has looked.
  void meter_started() { metered_.store(true, std::memory_order_release); }

  void operator()(const ParsedStretch& s) {
    pending_lines_ += s.lines;
    if (held_ && metered_.load(std::memory_order_acquire) && processed_rows_.looked()) {
      held_ = false;
    }
    if (!held_) flush_progress();
    std::array<size_t, kHalves> next{};  // position in each half's lookups
    size_t n = s.ends.size();
    for (size_t i = 0; i < n; ++i) {
      size_t h = s.half[i];
      if (!s.fresh[h][next[h]++]) continue;
      ++unique_;
      if (!batch_) batch_ = writing_.take_free();
      batch_->text.append(s.hash(i));
      if constexpr (kLines<Writer>) {
        batch_->text.push_back('\n');
      } else {
        batch_->ends.push_back(batch_->text.size());
      }
    }
    extracted_ += s.extracted;
    if (batch_ && batch_->text.size() >= kBatchBytes) writing_.hand_over(std::move(batch_));
  }

  // Every line handled so far reaches the record.
  void flush_progress() {
    processed_rows_.advance(pending_lines_);
    pending_lines_ = 0;
  }
  // At the end of a run: the same, after the meter's first look (it comes within
  // microseconds of the meter's start; the wait is bounded all the same).
  void finish_progress() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (held_ && !processed_rows_.looked() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    flush_progress();
  }
  // Hands over what is left; the writing thread's finish() then writes it.
  void flush_hashes() {
    if (batch_) writing_.hand_over(std::move(batch_));
  }

  uint64_t extracted() const { return extracted_; }
  uint64_t unique() const { return unique_; }

 private:
  WritingThread<Writer>& writing_;
  ProgressRecord& processed_rows_;
  std::atomic<bool> metered_{false};  // set by the converting thread, read where emission runs
  bool held_ = true;
  uint64_t pending_lines_ = 0;
  std::unique_ptr<NewHashes> batch_;
  uint64_t extracted_ = 0;
  uint64_t unique_ = 0;
};

}  // namespace

void set_convert_while_counting(std::chrono::milliseconds budget) {
  g_convert_while_counting_ms.store(budget.count());
}

uint64_t fast_line_count(const std::string& path) {
  FileByteSource file(path);
  std::unique_ptr<char[]> buf(new char[LineReader::kChunkSize]);
  uint64_t total = 0;
  for (;;) {
    // A release of 100 GB takes minutes to count: a stop request is honoured per chunk.
    if (cancel_requested()) throw_if_cancelled();
    size_t n = file.read(buf.get(), LineReader::kChunkSize);
    if (n == 0) break;
    total += count_line_feeds(std::string_view(buf.get(), n));
  }
  return total;
}

DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format) {
  const std::string hash_type(hash_type_name(hash));
  log("NSRL Source Detected: SQL (.sql)");
  // The input is opened and mapped first: both the count and the main pass read the mapping.
  // A failure to open it is the count's failure first and the main pass's failure after.
  std::unique_ptr<FileByteSource> file;
  std::exception_ptr open_error;
  try {
    file = std::make_unique<FileByteSource>(input_path);
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    open_error = std::current_exception();
  }
  std::unique_ptr<MappedFile> mapped = file ? MappedFile::map(*file) : nullptr;
  if (!mapped) file.reset();  // read again from the start below

  SeenHalves seen_hashes;
  std::unique_ptr<FileByteSource> streamed;  // the input read in chunks, when not mapped
  std::unique_ptr<LineReader> stream_reader;
  // What the helper thread reads is declared before it: the pipeline stops the thread first.
  StretchPipeline pipeline(mapped.get(), hash_type, seen_hashes,
                           format == OutputFormat::kJson ? StretchPipeline::kJsonSlots
                                                   : StretchPipeline::kTextSlots);

  ProgressRecord processed_rows;
  // Destroyed unfinished on a failure: the meter then ends without its completion entry.
  std::optional<MeterThread> meter;
  // Takes the line count from `count` (or the failure to count), logs it and starts the meter.
  auto start_meter = [&](auto&& count) {
    uint64_t total_lines = 0;
    try {
      total_lines = count();
    } catch (const CancelledError&) {
      throw;  // a stop, not a failure of the count
    } catch (const std::exception& e) {
      total_lines = 0;
      log(fmt::format("Could not pre-count lines (continuing without percent): {}", e.what()),
          Level::Warning);
    }
    if (total_lines > 0) {
      log(fmt::format("Estimated progress total from file line count: {} lines (estimated)",
                      total_lines));
    } else {
      log("Progress total unknown; showing processed line count only.");
    }
    meter.emplace(processed_rows, total_lines > 0 ? total_lines : MeterThread::kNoTotal,
                  "lines");
  };

  // An input that is not mapped is counted first and then read again in chunks. The input is
  // opened before the output is created, so an input that cannot be read leaves an existing
  // output untouched.
  if (!mapped) {
    start_meter([&] {
      if (open_error) std::rethrow_exception(open_error);
      return fast_line_count(input_path);
    });
    if (open_error) std::rethrow_exception(open_error);
    streamed = std::make_unique<FileByteSource>(input_path);
    stream_reader = std::make_unique<LineReader>(*streamed);
    pipeline.stream_from(stream_reader.get());
  }
  // A mapped input is converted from its start while its line feeds are counted. An output
  // that cannot be created fails after the count and the meter's start, as it would after a
  // count of its own.
  auto create = [&](auto&& make) {
    try {
      return make();
    } catch (const CancelledError&) {
      throw;
    } catch (...) {
      if (!meter) start_meter([&] { return pipeline.count_line_feeds_mapped(); });
      throw;
    }
  };
  // Unwinding closes the output, ends the meter, stops the helper thread, then closes the
  // input; an unfinished JSON writer removes its temporary file.
  uint64_t extracted = 0, unique = 0;
  auto run = [&](auto& writer) {
    WritingThread writing(writer);
    HashSink sink(writing, processed_rows);
    try {
      if (!meter) {
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(g_convert_while_counting_ms.load());
        start_meter([&] { return pipeline.count_while_converting(sink, until); });
      }
      sink.meter_started();
      pipeline.run(sink);
    } catch (...) {
      sink.flush_progress();
      throw;
    }
    sink.finish_progress();
    sink.flush_hashes();
    writing.finish();
    if (mapped) mapped->check();
    extracted = sink.extracted();
    unique = sink.unique();
  };
  if (format == OutputFormat::kJson) {
    auto writer = create([&] {
      return std::make_unique<JsonMediaWriter>(output_path, std::string(hash_json_key(hash)));
    });
    run(*writer);
    writer->finish();
  } else {
    auto writer = create([&] { return std::make_unique<TextHashWriter>(output_path); });
    run(*writer);
    writer->finish();
  }
  pipeline.join();
  mapped.reset();
  if (streamed) streamed->close();
  meter->finish();

  log(fmt::format("Delta extraction complete. Total hash rows encountered: {}", extracted));
  log(fmt::format("Delta extraction complete. Unique hashes written: {}", unique));
  return DeltaCounts{extracted, unique};
}

}  // namespace quorvane

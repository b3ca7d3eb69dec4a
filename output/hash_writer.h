// The two output formats: the text hash list (one hash per line) and the Project VIC (VICS 2.0)
// JSON media list. Both stream: memory stays flat however many hashes are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "output/output_file.h"
#include "platform/text.h"
#include "util/run_context.h"

namespace quorvane {

// Host of the VICS data-model definitions, part of the JSON context URL.
inline constexpr const char* JSON_CONTEXT_HOST = "github.com";
// "http://github.com/VICSDATAMODEL/ProjectVic/DataModels/2.0.xml/Default/$metadata#Media"
std::string json_context_url();

// Appends `s` as a JSON string literal: quotes, backslashes and control characters escaped,
// "/" left plain, text that is not valid UTF-8 repaired with U+FFFD.
void append_json_string(std::string& out, std::string_view s);

// True when every byte of `s` stands in a JSON string as it is: no quote, backslash, control
// character or byte above 0x7F. Such a text holds no line break either.
bool is_plain_json_text(std::string_view s);

// True on an LF or CR, which no real hash holds: written raw it would add lines to a text list,
// so both export paths pass over it. Every exported row passes here, hence SSE2.
inline bool holds_line_break(std::string_view hash) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; i + 16 <= hash.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash.data() + i));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)))) return true;
  }
#endif
  for (; i < hash.size(); ++i) {
    if (hash[i] == '\n' || hash[i] == '\r') return true;
  }
  return false;
}
// Logs the one warning "Passed over {n} hashes holding a line break." when `n` is not 0.
void log_passed_over_line_breaks(uint64_t n);

// Writers have add(hash), add_null() for an SQL NULL (an empty line in text, null in JSON) and
// finish(). Destroyed unfinished (a failure or a stop), a text list keeps its whole lines; a
// JSON output this run created is removed, and one that was there before stays empty.

class TextHashWriter final {
 public:
  TextHashWriter(const std::string& output_path, const RunContext& run);
  // Unfinished: warns "Stopped: {path} holds a partial list of {n} hashes" ("Failed: ..." after
  // a failure), since the file alone does not show it was cut short.
  ~TextHashWriter();
  void add(std::string_view hash) {
    out_.append(hash);
    out_.append(platform::kNewline);
    ++lines_;
  }
  void add_null() {
    out_.append(platform::kNewline);
    ++lines_;
  }
  void finish() { out_.close(); }

 private:
  OutputFile out_;
  StopToken stop_;
  uint64_t lines_ = 0;  // lines appended, whether or not they reached the file yet
};

// Writes into a hidden temporary file beside the output (host line ends), moved over it in
// finish(). A link is followed: the temporary replaces its target, the link stays. An output no
// rename can replace (a device, a pipe, a folder taking no new file from this user) is written
// in place, left empty on failure. A failed run leaves no file where there was none, as an
// empty one would look like its output. Failures name the output path given.
class JsonMediaWriter final {
 public:
  JsonMediaWriter(const std::string& output_path, const std::string& hash_key,
                  const RunContext& run);
  ~JsonMediaWriter();
  void add(std::string_view hash);
  void add_null();
  void finish();

  uint64_t items() const { return next_media_id_ - 1; }

 private:
  // Hashes up to this long that need no escaping are formatted in place (SHA-1 is 40 bytes).
  static constexpr size_t kPlainHashMax = 4096;

  void begin_item();
  // A hash of at most kPlainHashMax bytes that is_plain_json_text().
  void add_plain_item(std::string_view hash);

  platform::Env& env_;
  std::string output_path_;
  std::string final_path_;  // the file the temporary file replaces: the output, links followed
  bool in_place_ = false;   // writing straight into the output, not into a temporary file
  bool created_ = false;    // the output did not exist before this run
  // The fixed text around the items, with the host's line ends.
  std::string first_item_open_;  // `"\n        {\n            \"MediaID\": "`
  std::string item_open_;        // the same after a comma
  std::string item_head_;        // `",\n            \"Category\": 0,\n            \"MD5\": "`
  std::string item_close_;       // `"\n        }"`
  OutputFile tmp_;
  std::string scratch_;
  uint64_t next_media_id_ = 1;
  bool finished_ = false;
};

}  // namespace quorvane

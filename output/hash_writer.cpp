// Text list and streamed JSON media list.
#include "output/hash_writer.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/text.h"
#include "report/failure.h"
#include "report/run_log.h"
#include "util/utf8.h"

namespace quorvane {

std::string json_context_url() {
  return fmt::format("http://{}/VICSDATAMODEL/ProjectVic/DataModels/2.0.xml/Default/$metadata#Media",
                     JSON_CONTEXT_HOST);
}

void log_passed_over_line_breaks(uint64_t n) {
  if (n != 0) log(fmt::format("Passed over {} hashes holding a line break.", n), Level::Warning);
}

namespace {

// True for bytes that need no escaping and no UTF-8 check.
inline bool plain_json_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void append_escaped_valid(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

}  // namespace

// Every media-list item holds a hash, and hashes are plain: SSE2 checks 16 bytes a step.
bool is_plain_json_text(std::string_view s) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // As signed bytes, 0x80 and up are negative: one compare finds them and control characters.
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, space),
                               _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (_mm_movemask_epi8(bad)) return false;
  }
#endif
  for (; i < s.size(); ++i) {
    if (!plain_json_byte(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  if (is_plain_json_text(s)) {
    out.append(s);
  } else if (is_valid_utf8(s)) {
    append_escaped_valid(out, s);
  } else {
    std::string repaired;
    append_utf8_replacing(repaired, s);
    append_escaped_valid(out, repaired);
  }
  out += '"';
}

TextHashWriter::TextHashWriter(const std::string& output_path, const RunContext& run)
    : out_(OutputFile::create(*run.env, output_path, run.stop)), stop_(run.stop) {}

TextHashWriter::~TextHashWriter() {
  if (!out_.is_open()) return;  // finished (or removed meanwhile, which the failure says)
  bool reachable = out_.linked();
  out_.abandon_at_line_end();
  if (!reachable) return;
  try {
    log(fmt::format("{}: {} holds a partial list of {} hashes",
                    stop_.requested() ? "Stopped" : "Failed", out_.path(),
                    lines_ - out_.lost_line_ends()),
        Level::Warning);
  } catch (...) {
    // Out of memory while formatting: the failure itself still reaches the user.
  }
}

namespace {

// Creates (empties) the output, empty until the document is done, and opens the file to write.
// A rename over a link would replace the link and leave its target stale: the temporary goes
// beside the target. A device (a rename would destroy its node), a pipe, or an output whose
// folder takes no new file (shared, or sticky with another user's file) is written in place.
OutputFile open_document(const std::string& output_path, const RunContext& run,
                         std::string* final_path, bool* in_place, bool* created) {
  OutputFile out = OutputFile::create(*run.env, output_path, run.stop, created);
  *final_path = output_path;
  platform::FileInfo info;
  if (run.env->path_info(output_path, &info) && info.type != platform::FileType::kRegular) {
    *in_place = true;
    return out;
  }
  if (platform::is_symlink(output_path)) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(platform::to_path(output_path), ec);
    if (!ec) *final_path = platform::from_path(target);
  }
  if (platform::may_replace_by_rename(*final_path)) {
    try {
      OutputFile tmp = OutputFile::create_temp_beside(*run.env, *final_path, output_path, run.stop);
      out.close();
      return tmp;
    } catch (const IoError& e) {
      if (e.error_number() != EACCES && e.error_number() != EPERM) {
        if (*created) run.env->remove_file(output_path);
        throw;
      }
    }
  }
  *in_place = true;
  return out;
}

}  // namespace

JsonMediaWriter::JsonMediaWriter(const std::string& output_path, const std::string& hash_key,
                                 const RunContext& run)
    : env_(*run.env),
      output_path_(output_path),
      tmp_(open_document(output_path, run, &final_path_, &in_place_, &created_)) {
  first_item_open_ = platform::host_lines("\n        {\n            \"MediaID\": ");
  item_open_ = "," + first_item_open_;
  item_head_ = platform::host_lines(",\n            \"Category\": 0,\n            ");
  append_json_string(item_head_, hash_key);
  item_head_ += ": ";
  item_close_ = platform::host_lines("\n        }");
  std::string head = "{\n    \"@odata.context\": ";
  append_json_string(head, json_context_url());
  head += ",\n    \"value\": [";
  tmp_.append(platform::host_lines(head));
}

JsonMediaWriter::~JsonMediaWriter() {
  if (finished_) return;
  if (in_place_) {
    tmp_.discard_content();
  } else {
    tmp_.discard();
    env_.remove_file(tmp_.path());
  }
  if (created_) env_.remove_file(output_path_);
}

void JsonMediaWriter::begin_item() {
  scratch_.clear();
  scratch_ += next_media_id_ == 1 ? first_item_open_ : item_open_;
  fmt::format_int id(next_media_id_);
  scratch_.append(id.data(), id.size());
  scratch_ += item_head_;
  ++next_media_id_;
}

void JsonMediaWriter::add(std::string_view hash) {
  if (hash.size() <= kPlainHashMax && is_plain_json_text(hash)) {
    add_plain_item(hash);
  } else {
    begin_item();
    append_json_string(scratch_, hash);
    scratch_ += item_close_;
    tmp_.append(scratch_);
  }
}

void JsonMediaWriter::add_plain_item(std::string_view hash) {
  // Every hash takes this way: the item's pieces copied straight into the output's buffer.
  const std::string& open = next_media_id_ == 1 ? first_item_open_ : item_open_;
  fmt::format_int id(next_media_id_++);
  char* start = tmp_.reserve(open.size() + id.size() + item_head_.size() + hash.size() + 2 +
                             item_close_.size());
  char* p = start;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put(open);
  put(std::string_view(id.data(), id.size()));
  put(item_head_);
  *p++ = '"';
  put(hash);
  *p++ = '"';
  put(item_close_);
  tmp_.commit(static_cast<size_t>(p - start));
}

void JsonMediaWriter::add_null() {
  begin_item();
  scratch_ += "null";
  scratch_ += item_close_;
  tmp_.append(scratch_);
}

void JsonMediaWriter::finish() {
  log("Writing JSON to Disk");
  tmp_.append(platform::host_lines(next_media_id_ == 1 ? "]\n}\n" : "\n    ]\n}\n"));
  tmp_.close();
  if (!in_place_) {
    // The output, empty since the start, is removed first: renamed over, it would make ext4
    // write the whole new document back before the rename returns.
    env_.remove_file(final_path_);
    if (!env_.rename_over(tmp_.path(), final_path_)) throw IoError(errno, output_path_);
  }
  finished_ = true;
}

}  // namespace quorvane

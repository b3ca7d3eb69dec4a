// The two output formats: the text hash list (one hash per line) and the Project VIC (VICS 2.0)
// JSON media list. Both stream: memory stays flat however many hashes are written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "convert/output_file.h"

namespace quorvane {

// Host of the VICS data-model definitions, part of the JSON context URL.
inline constexpr const char* JSON_CONTEXT_HOST = "github.com";
// "http://github.com/VICSDATAMODEL/ProjectVic/DataModels/2.0.xml/Default/$metadata#Media"
std::string json_context_url();

// Appends `s` as a JSON string literal: quotes, backslashes and control characters escaped,
// "/" left plain, text that is not valid UTF-8 repaired with U+FFFD.
void append_json_string(std::string& out, std::string_view s);

class HashWriter {
 public:
  virtual ~HashWriter() = default;
  // One hash, exactly as delivered (n may be 0: an empty hash).
  virtual void add(std::string_view hash) = 0;
  // An SQL NULL in the hash column: an empty line in text, null in JSON.
  virtual void add_null() = 0;
  // Completes the output. Until it returns the JSON output stays empty; destroying a writer
  // without finish() leaves the text lines written so far, or an empty JSON output.
  virtual void finish() = 0;
};

// Creates the output at once (empty) and returns the writer for `output_format` ("text" or
// "json"); `hash_key` ("MD5" or "SHA1") names the hash member of JSON items.
std::unique_ptr<HashWriter> open_hash_writer(const std::string& output_path,
                                             const std::string& output_format,
                                             const std::string& hash_key);

class TextHashWriter final : public HashWriter {
 public:
  explicit TextHashWriter(const std::string& output_path);
  // Unfinished (a failure or a stop): the list keeps the whole lines that reached the file.
  ~TextHashWriter() override { out_.abandon_at_line_end(); }
  void add(std::string_view hash) override {
    out_.append(hash);
    out_.put('\n');
  }
  void add_null() override { out_.put('\n'); }
  // Whole lines at once: hashes each followed by a line feed, as add() writes them.
  void add_lines(std::string_view lines) { out_.append(lines); }
  void finish() override { out_.close(); }

 private:
  OutputFile out_;
};

// Writes the document into a hidden temporary file beside the output and moves it over the
// output path in finish(), after logging "Writing JSON to Disk". An output that is a link is
// followed: the temporary file goes beside the link's target and replaces the target, the
// link stays. An output that is not a regular file (a device, a pipe) cannot be replaced: the
// document is written straight into it.
class JsonMediaWriter final : public HashWriter {
 public:
  JsonMediaWriter(const std::string& output_path, const std::string& hash_key);
  ~JsonMediaWriter() override;
  void add(std::string_view hash) override;
  void add_null() override;
  void finish() override;

  uint64_t items() const { return next_media_id_ - 1; }

 private:
  void begin_item();

  std::string output_path_;
  std::string final_path_;  // the file the temporary file replaces: the output, links followed
  bool direct_ = false;     // writing straight into an output that is not a regular file
  std::string item_head_;  // `",\n            \"MD5\": "` and the rest of the fixed text
  OutputFile tmp_;
  std::string scratch_;
  uint64_t next_media_id_ = 1;
  bool finished_ = false;
};

}  // namespace quorvane

// Scanner for a delta's INSERT lines; the hot insert_line_value() allocates only for '' pairs.
#include "delta/insert_parser.h"

#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "delta/simd_level.h"
#include "util/ascii.h"
#include "util/unicode_space.h"

namespace quorvane {

namespace {

constexpr size_t npos = std::string_view::npos;

inline unsigned char byte_at(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// True when `s` holds `word` (lower-case ASCII) at `pos`, letter case ignored.
bool has_word_at(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (ascii_lower(s[pos + k]) != word[k]) return false;
  }
  return true;
}

// Quick rejection: "insert into file|metadata" anywhere, any case, one blank apart. Lowering
// text beyond ASCII never yields these letters in a row, so an ASCII comparison is exact.
bool has_table_text(std::string_view s) {
  constexpr std::string_view kHead = "insert into ";
  for (size_t i = 0; i + kHead.size() < s.size(); ++i) {
    if ((byte_at(s, i) | 0x20) != 'i' || !has_word_at(s, i, kHead)) continue;
    size_t t = i + kHead.size();
    if (has_word_at(s, t, "file") || has_word_at(s, t, "metadata")) return true;
  }
  return false;
}

// The pattern "insert\s+into\s+(NAME)\s*\(" folds case as Unicode does: U+0130 and U+0131 are
// i, U+017F is s, the Kelvin sign U+212A is a name letter. A name holding any is never FILE or
// METADATA, yet it still ends the search there.

// Bytes of the character at s[i] when it is `letter` (lower-case ASCII), else 0.
size_t letter_len(std::string_view s, size_t i, char letter) {
  unsigned char c = byte_at(s, i);
  if (ascii_lower(s[i]) == letter) return 1;
  if (i + 1 < s.size()) {
    unsigned char d = byte_at(s, i + 1);
    if (letter == 'i' && c == 0xC4 && (d == 0xB0 || d == 0xB1)) return 2;
    if (letter == 's' && c == 0xC5 && d == 0xBF) return 2;
  }
  return 0;
}

// End of `word` matched at `pos`, or npos.
size_t match_word(std::string_view s, size_t pos, std::string_view word) {
  for (char letter : word) {
    if (pos >= s.size()) return npos;
    size_t n = letter_len(s, pos, letter);
    if (n == 0) return npos;
    pos += n;
  }
  return pos;
}

// Bytes of the name character at s[i], else 0.
size_t name_char_len(std::string_view s, size_t i) {
  unsigned char c = byte_at(s, i);
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
    return 1;
  }
  if (c == 0xC4 || c == 0xC5) return letter_len(s, i, c == 0xC4 ? 'i' : 's');
  if (c == 0xE2 && s.size() - i >= 3 && byte_at(s, i + 1) == 0x84 && byte_at(s, i + 2) == 0xAA) {
    return 3;
  }
  return 0;
}

struct PatternMatch {
  std::string_view name;  // the table name as written
  size_t paren = 0;       // position of the "(" that opens the column list
};

// The pattern tried at `start`. Each part is a maximal run followed by a character that
// cannot continue it, so one left-to-right pass decides the match.
std::optional<PatternMatch> match_at(std::string_view s, size_t start) {
  size_t p = match_word(s, start, "insert");
  if (p == npos) return std::nullopt;
  size_t q = skip_space(s, p);
  if (q == p) return std::nullopt;
  p = match_word(s, q, "into");
  if (p == npos) return std::nullopt;
  q = skip_space(s, p);
  if (q == p) return std::nullopt;
  size_t name_end = q;
  for (size_t n; name_end < s.size() && (n = name_char_len(s, name_end)) != 0;) name_end += n;
  if (name_end == q) return std::nullopt;
  size_t paren = skip_space(s, name_end);
  if (paren >= s.size() || s[paren] != '(') return std::nullopt;
  return PatternMatch{s.substr(q, name_end - q), paren};
}

// Attempts start only at an i, and a run one attempt scans holds another start only where it
// fails within its first word, so the search stays linear in the line.
std::optional<PatternMatch> find_pattern(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = byte_at(s, i);
    if ((c | 0x20) != 'i' && c != 0xC4) continue;
    if (auto m = match_at(s, i)) return m;
  }
  return std::nullopt;
}

bool is_table_name(std::string_view name) {
  return (name.size() == 4 && has_word_at(name, 0, "file")) ||
         (name.size() == 8 && has_word_at(name, 0, "metadata"));
}

// The text between the column list's parentheses in `before` (the line before VALUES).
std::optional<std::string_view> column_list(std::string_view before) {
  std::optional<PatternMatch> m = find_pattern(before);
  if (!m || !is_table_name(m->name)) return std::nullopt;
  size_t close = before.find(')', m->paren + 1);
  if (close == npos) return std::nullopt;
  return before.substr(m->paren + 1, close - m->paren - 1);
}

// From the first "(" to the last ")" of `after` (the line after VALUES); empty if ")" is first.
std::optional<std::string_view> value_text(std::string_view after) {
  size_t open = after.find('(');
  size_t close = after.rfind(')');
  if (open == npos || close == npos) return std::nullopt;
  return close > open ? after.substr(open + 1, close - open - 1) : std::string_view();
}

size_t find_values(std::string_view line) { return line.find("VALUES"); }

// The two parts of a data line that the pairing needs.
struct Statement {
  std::string_view columns;  // between the parentheses of the column list
  std::string_view values;   // between the first "(" and the last ")" after VALUES
};

std::optional<Statement> find_statement(std::string_view line) {
  if (!has_table_text(line)) return std::nullopt;
  size_t cut = find_values(line);
  if (cut == npos) return std::nullopt;
  std::optional<std::string_view> columns = column_list(line.substr(0, cut));
  if (!columns) return std::nullopt;
  std::optional<std::string_view> values = value_text(line.substr(cut + 6));
  if (!values) return std::nullopt;
  return Statement{*columns, *values};
}

// A column name without white space, then double quotes, then backquotes at its ends.
std::string_view clean_column_name(std::string_view s) {
  s = trim_unicode_space(s);
  for (char q : {'"', '`'}) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
  }
  return s;
}

// Commas cut without regard to quotes; empty pieces are names too.
template <class F>
void for_each_column(std::string_view columns, F&& f) {
  size_t start = 0;
  for (;;) {
    size_t comma = columns.find(',', start);
    f(clean_column_name(columns.substr(start, comma == npos ? npos : comma - start)));
    if (comma == npos) return;
    start = comma + 1;
  }
}

bool lowered_equals(std::string_view name, std::string_view key) {
  return name.size() == key.size() && has_word_at(name, 0, key);
}

std::string lowered(std::string_view name) { return ascii_lower(std::string(name)); }

// One value of a value text, before unescaping.
struct RawValue {
  std::string_view text;   // inside the quotes, or the trimmed unquoted value
  bool has_pairs = false;  // quoted text with '' pairs to fold
};

class ValueScanner {
 public:
  explicit ValueScanner(std::string_view s) : s_(s) {}

  bool next(RawValue* v) {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ',') break;
      ++pos_;
    }
    if (pos_ >= s_.size()) return false;
    v->has_pairs = false;
    if (s_[pos_] == '\'') {
      size_t begin = pos_ + 1;
      size_t i = begin;
      for (;;) {
        const void* q = i < s_.size() ? std::memchr(s_.data() + i, '\'', s_.size() - i) : nullptr;
        if (!q) {  // never closed: the rest of the text
          v->text = s_.substr(begin);
          pos_ = s_.size();
          return true;
        }
        size_t j = static_cast<size_t>(static_cast<const char*>(q) - s_.data());
        if (j + 1 < s_.size() && s_[j + 1] == '\'') {
          v->has_pairs = true;
          i = j + 2;
          continue;
        }
        v->text = s_.substr(begin, j - begin);
        pos_ = j + 1;
        return true;
      }
    }
    size_t end = pos_;
    while (end < s_.size() && s_[end] != ',' && s_[end] != '\r' && s_[end] != '\n') ++end;
    v->text = trim_unicode_space(s_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// The value's text: quoted text has each '' folded to one quote (every quote in it is
// doubled, the scanner stopped at the first single one).
std::string_view unescape(const RawValue& v, std::string& scratch) {
  if (!v.has_pairs) return v.text;
  scratch.clear();
  scratch.reserve(v.text.size());
  for (size_t i = 0; i < v.text.size(); ++i) {
    scratch += v.text[i];
    if (v.text[i] == '\'') ++i;
  }
  return scratch;
}

}  // namespace

std::vector<std::string> split_sql_csv_values(std::string_view values_text) {
  std::vector<std::string> out;
  ValueScanner scanner(values_text);
  RawValue v;
  std::string scratch;
  while (scanner.next(&v)) out.emplace_back(unescape(v, scratch));
  return out;
}

std::optional<InsertRow> parse_insert_into_hash_line(std::string_view line) {
  std::optional<Statement> st = find_statement(line);
  if (!st) return std::nullopt;
  std::vector<std::string> names;
  for_each_column(st->columns, [&](std::string_view name) { names.push_back(lowered(name)); });
  std::vector<std::string> values = split_sql_csv_values(st->values);
  if (values.size() != names.size()) return std::nullopt;
  InsertRow row;
  std::unordered_map<std::string_view, size_t> index;  // name -> position in row
  for (size_t i = 0; i < names.size(); ++i) {
    auto [it, added] = index.try_emplace(names[i], row.size());
    if (added) {
      row.emplace_back(names[i], std::move(values[i]));
    } else {
      row[it->second].second = std::move(values[i]);
    }
  }
  return row;
}

namespace {

// Which column holds `key` in a column list: the count of names and the position of the last
// one that lowers to `key` (npos if none).
void locate_column(std::string_view columns, std::string_view key, size_t* count, size_t* wanted) {
  *count = 0;
  *wanted = npos;
  for_each_column(columns, [&](std::string_view name) {
    if (lowered_equals(name, key)) *wanted = *count;
    ++*count;
  });
}

// The value at `wanted` of a value text that must hold exactly `count` values, walked.
std::optional<std::string_view> value_at_walk(std::string_view values, size_t count,
                                              size_t wanted, std::string& scratch) {
  ValueScanner scanner(values);
  RawValue v, hit;
  size_t seen = 0;
  while (scanner.next(&v)) {
    if (seen == wanted) hit = v;
    if (++seen > count) return std::nullopt;
  }
  if (seen != count) return std::nullopt;
  return unescape(hit, scratch);
}

#if defined(__SSE2__)
namespace baseline {
#define QUORVANE_VALUE_BITS_AVX2 0
#include "delta/value_bits.inc"
#undef QUORVANE_VALUE_BITS_AVX2
}  // namespace baseline

// AVX2 halves the vector steps and brings POPCNT. The pragma covers only what is defined before
// its pop: functions of headers included above keep the baseline instructions.
#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi,bmi2")
#endif
namespace avx2 {
#define QUORVANE_VALUE_BITS_AVX2 1
#include "delta/value_bits.inc"
#undef QUORVANE_VALUE_BITS_AVX2
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The value at `wanted` of a value text that must hold exactly `count` values.
std::optional<std::string_view> value_at(std::string_view values, size_t count, size_t wanted,
                                         std::string& scratch, bool use_avx2) {
#if defined(__x86_64__)
  if (use_avx2) return avx2::value_at(values, count, wanted, scratch);
#endif
  return baseline::value_at(values, count, wanted, scratch);
}
#else
std::optional<std::string_view> value_at(std::string_view values, size_t count, size_t wanted,
                                         std::string& scratch, bool) {
  return value_at_walk(values, count, wanted, scratch);
}
#endif

}  // namespace

std::optional<std::string_view> insert_line_value(std::string_view line, std::string_view key,
                                                  std::string& scratch) {
  std::optional<Statement> st = find_statement(line);
  if (!st) return std::nullopt;
  size_t count, wanted;
  locate_column(st->columns, key, &count, &wanted);
  if (wanted == npos) return std::nullopt;
  return value_at(st->values, count, wanted, scratch, simd_level() == SimdLevel::kAvx2);
}

InsertValueReader::InsertValueReader(std::string key)
    : key_(std::move(key)), avx2_(simd_level() == SimdLevel::kAvx2) {}

std::optional<std::string_view> InsertValueReader::value(std::string_view line) {
  size_t cut;
  if (head_known_ && line.size() >= head_.size() + 6 &&
      std::memcmp(line.data(), head_.data(), head_.size()) == 0 &&
      std::memcmp(line.data() + head_.size(), "VALUES", 6) == 0) {
    // The same text up to the first VALUES as the line before (no VALUES can straddle the
    // join), and that text holds the table text: the steps up to the column list agree.
    cut = head_.size();
  } else {
    head_known_ = false;
    if (!has_table_text(line)) return std::nullopt;
    cut = find_values(line);
    if (cut == npos) return std::nullopt;
    std::string_view before = line.substr(0, cut);
    std::optional<std::string_view> columns = column_list(before);
    head_statement_ = columns.has_value();
    if (columns) locate_column(*columns, key_, &head_count_, &head_wanted_);
    if (has_table_text(before)) {
      head_.assign(before);
      head_known_ = true;
    }
  }
  if (!head_statement_ || head_wanted_ == npos) return std::nullopt;
  std::optional<std::string_view> values = value_text(line.substr(cut + 6));
  if (!values) return std::nullopt;
  return value_at(*values, head_count_, head_wanted_, scratch_, avx2_);
}

}  // namespace quorvane

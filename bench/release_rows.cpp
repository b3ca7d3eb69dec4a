// Synthetic NSRL rows: a counter-based mix turns (seed, file key) into hashes and names, so a
// row can be rebuilt from its FileRow alone (the minimal database is written in key order).
#include "bench/release_rows.h"

#include <cstring>

namespace quorvane::bench {

namespace {

// Xor-shifts and multiplications by odd constants can each be undone modulo 2^64, so two different
// inputs never give the same result.
uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Word `n` of the random stream that belongs to `key`.
uint64_t key_word(uint64_t seed, uint64_t key, uint64_t n) {
  // Word numbers are shared out by the callers below: 0-3 sha256, 4-6 sha1, 7-8 md5, 9 crc32, 10
  // size, 11 name, 12 mtime. A new field needs an unused number, or it will be correlated with an
  // existing one.
  return mix64(seed * 0x9E3779B97F4A7C15ULL + key * 0x632BE59BD9B4E019ULL + n + 1);
}

const char kHex[] = "0123456789ABCDEF";

// Writes 2 * bytes digits, highest byte of `w` first, and no terminator. `bytes` may be at most 8,
// since a ninth would make the shift count negative.
void put_hex(char* out, uint64_t w, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    unsigned b = static_cast<unsigned>(w >> (56 - 8 * i)) & 0xFF;
    out[2 * i] = kHex[b >> 4];
    out[2 * i + 1] = kHex[b & 15];
  }
}

// A hash whose length is no multiple of 8 takes only the top bytes of its last word: 20 bytes use
// 8 + 8 + 4 from three words, the last part landing at out + 32.
void put_hex_words(uint64_t seed, uint64_t key, uint64_t first_word, char* out, int bytes) {
  for (int i = 0; i < bytes; i += 8) {
    int n = bytes - i < 8 ? bytes - i : 8;
    put_hex(out + 2 * i, key_word(seed, key, first_word + static_cast<uint64_t>(i / 8)), n);
  }
}

void append_u64(std::string& out, uint64_t v) {
  // 20 digits hold the largest 64-bit value. They are produced lowest first and pushed in reverse;
  // the do-while makes 0 come out as "0".
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out.push_back(buf[--n]);
}

constexpr const char* kStems[] = {
    "msvcp140",  "vcruntime140", "kernel32", "libc",     "README",    "__init__", "setup",
    "icudtl",    "classes",      "libssl",   "Info",     "index",     "main",     "LICENSE",
    "update",    "resources",    "config",   "helper",   "core",      "libfoo",   "AppxManifest",
    "strings",   "Localizable",  "default",  "icon",     "uninstall", "mscorlib", "System.Core",
    "libstdc++", "python3",      "unins000", "setup_x64"};
constexpr const char* kExtensions[] = {".dll", ".exe",      ".so.6", ".txt",    ".py",   ".dat",
                                       ".dex", ".plist",    ".html", ".js",     ".json", ".png",
                                       ".xml", ".mui",      ".sys",  "",        ".pyc",  ".jar",
                                       ".cab", ".manifest", ".nib",  ".strings"};
// Names that trip naive SQL or CSV handling; each appears as a real file would.
constexpr const char* kAwkwardNames[] = {"O'Reilly sample.pdf",
                                         "r\xC3\xA9sum\xC3\xA9.docx",
                                         "Setup (x86).exe",
                                         "libfoo.so.1;old",
                                         "a,b,c.csv",
                                         "it''s doubled.txt",
                                         "na\xC3\xAFve caf\xC3\xA9.txt",
                                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
                                         "x');DROP TABLE FILE;--.txt",
                                         "Program Files (x86),v2;final.ini"};
constexpr uint64_t kRareNameEvery = 250000;  // rows with a carriage return in the name
constexpr uint64_t kRareNameFirst = 97;
// Lies outside the variants 0-3 that RowStream::next draws, so file_name can tell it apart.
constexpr uint32_t kCarriageReturnName = 100;

// Must agree with the first 16 digits of the sha256 literal in file_hashes, or sha256_prefix and
// the full hash of key 0 would differ.
const unsigned char kEmptySha256[] = {0xE3, 0xB0, 0xC4, 0x42, 0x98, 0xFC, 0x1C, 0x14};

}  // namespace

RowStream::RowStream(uint64_t seed, double dup_percent) : rng_(mix64(seed ^ 0x5DEECE66DULL)) {
  if (dup_percent < 0) dup_percent = 0;
  if (dup_percent > 100) dup_percent = 100;
  // 100 percent is handled apart because the double constant rounds up to 2^64, which does not fit
  // in uint64_t when converted back.
  dup_threshold_ = dup_percent >= 100
                       ? UINT64_MAX
                       : static_cast<uint64_t>(dup_percent / 100.0 * 18446744073709551615.0);
}

// Each draw advances the state, so adding, dropping or reordering a draw in next() changes the
// rows that follow. The hashes of a given key stay the same, as they come from key_word.
uint64_t RowStream::random() {
  rng_ += 0x9E3779B97F4A7C15ULL;
  return mix64(rng_);
}

FileRow RowStream::next() {
  if (package_left_ == 0) {
    package_id_ += 1 + random() % 3;
    package_left_ = 1 + random() % 100;
    // Keys below this mark belong to earlier packages, so repeats drawn from that range never copy
    // a file first issued in the current package.
    package_first_key_ = next_key_;
    used_count_ = 0;
  }
  --package_left_;
  FileRow row;
  row.package_id = package_id_;
  // The first test also keeps `pool` below from being 0 in the modulo.
  bool repeat = package_first_key_ > 0 && random() < dup_threshold_;
  if (repeat) {
    // A file of an earlier package, not yet used in this one.
    repeat = false;
    // After four picks already used in this package the row becomes a new file instead, so the
    // real share of repeats can fall below dup_percent, mostly while the pool is small.
    for (int attempt = 0; attempt < 4 && !repeat; ++attempt) {
      uint64_t r = random();
      // Once more than 1000 earlier keys exist, about half the picks come from the first 1000,
      // which makes some files far more common than others. The low bit chooses the pool and is
      // then shifted out; left in, it would make every key from the small pool odd.
      uint64_t pool = (r & 1) && package_first_key_ > 1000 ? 1000 : package_first_key_;
      uint64_t key = (r >> 1) % pool;
      bool used = false;
      for (uint32_t i = 0; i < used_count_; ++i) used = used || used_[i] == key;
      if (!used) {
        row.file_key = key;
        // A package has at most 100 rows, so `used_` never needs more than 100 entries.
        used_[used_count_++] = key;
        repeat = true;
      }
    }
  }
  if (repeat) {
    // Mostly under the same name; sometimes another spelling of it.
    uint64_t r = random() % 8;
    // Draws 0-4 keep the name; 5, 6 and 7 become variants 1, 2 and 3.
    row.name_variant = r < 5 ? 0 : static_cast<uint32_t>(r - 4);
    row.repeat = true;
  } else {
    row.file_key = next_key_++;
  }
  // Overrides the variant of new and repeated rows alike; the key, and with it the hashes, is
  // untouched.
  if (rows_ % kRareNameEvery == kRareNameFirst) row.name_variant = kCarriageReturnName;
  ++rows_;
  return row;
}

// Equals the first 16 hex digits of file_hashes' sha256 read as a number, because put_hex writes
// word 0 from its top byte. Sorting by this value therefore follows the order of the hex texts, up
// to ties in the prefix.
uint64_t sha256_prefix(uint64_t seed, uint64_t file_key) {
  if (file_key == 0) {
    uint64_t v = 0;
    for (unsigned char b : kEmptySha256) v = (v << 8) | b;
    return v;
  }
  return key_word(seed, file_key, 0);
}

void file_hashes(uint64_t seed, uint64_t key, FileHashes* out) {
  if (key == 0) {
    std::memcpy(out->sha256, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                64);
    std::memcpy(out->sha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", 40);
    std::memcpy(out->md5, "D41D8CD98F00B204E9800998ECF8427E", 32);
    std::memcpy(out->crc32, "00000000", 8);
    out->size = 0;
    return;
  }
  put_hex_words(seed, key, 0, out->sha256, 32);
  put_hex_words(seed, key, 4, out->sha1, 20);
  put_hex_words(seed, key, 7, out->md5, 16);
  put_hex(out->crc32, key_word(seed, key, 9), 4);
  // Sizes spread over powers of two from 1 byte to 32 MiB, most of them small.
  uint64_t w = key_word(seed, key, 10);
  unsigned e = static_cast<unsigned>((w >> 56) % 26);
  // The low `e` bits are added to 2^e, so e = 3 gives sizes 8 to 15. `e` itself comes from the top
  // byte, which these bits never reach.
  out->size = (1ULL << e) + (w & ((1ULL << e) - 1));
}

void file_name(uint64_t seed, const FileRow& row, std::string* out) {
  out->clear();
  uint64_t h = key_word(seed, row.file_key, 11);
  if (row.name_variant == kCarriageReturnName) {
    // Alternate the classic "Icon\r" and a carriage return in the middle of a name.
    out->assign((row.file_key & 1) ? "Icon\r" : "Read\rMe.txt");
    return;
  }
  if (row.file_key == 0) {
    out->assign("empty.txt");
  } else if (row.file_key <= std::size(kAwkwardNames)) {
    // Every release but the tiniest holds each awkward name at least once.
    out->assign(kAwkwardNames[row.file_key - 1]);
  } else if (h % 1000 == 7) {
    out->assign(kAwkwardNames[(h >> 10) % std::size(kAwkwardNames)]);
  } else {
    // Stem, suffix and extension use different bits of `h`. About a quarter of the names get no
    // number, so unrelated files can share a name.
    out->assign(kStems[(h >> 10) % std::size(kStems)]);
    if ((h >> 20) % 4 != 0) {
      out->push_back('_');
      append_u64(*out, row.file_key % 1000003);
    }
    out->append(kExtensions[(h >> 30) % std::size(kExtensions)]);
  }
  switch (row.name_variant) {
    case 1:  // the same file with its name in capitals, like MSVCP140.DLL
      // Only ASCII letters change, leaving multi-byte UTF-8 sequences intact.
      for (char& c : *out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      break;
    case 2:
      out->insert(0, "Copy of ");
      break;
    case 3:
      out->append(".bak");
      break;
    default:
      break;
  }
}

// Doubling is the only escape: O'Reilly becomes 'O''Reilly', while semicolons, backslashes and
// carriage returns pass through as they are.
void append_sql_text(std::string& out, std::string_view s) {
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

void split_extension(std::string_view name, std::string_view* stem, std::string_view* ext) {
  size_t dot = name.rfind('.');
  // With no dot, a leading dot only or a trailing dot, the whole name is the stem. Otherwise the
  // last dot splits and is dropped: "libfoo.so.6" gives "libfoo.so" and "6".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    *stem = name;
    *ext = {};
  } else {
    *stem = name.substr(0, dot);
    *ext = name.substr(dot + 1);
  }
}

void file_path(const FileRow& row, std::string* out) {
  out->assign("/opt/pkg");
  append_u64(*out, row.package_id);
  out->append((row.file_key & 3) == 0 ? "/lib/" : "/");
}

// The view points into the caller's `buf` and has no terminator; it takes 19 of the 20 characters.
// Days stop at 28 so that each date exists in every month.
std::string_view file_mtime(uint64_t seed, uint64_t file_key, char (&buf)[20]) {
  uint64_t w = key_word(seed, file_key, 12);
  unsigned year = 2000 + static_cast<unsigned>(w % 26), month = 1 + (w >> 8) % 12,
           day = 1 + (w >> 16) % 28, hour = (w >> 24) % 24, minute = (w >> 32) % 60,
           second = (w >> 40) % 60;
  unsigned parts[] = {year / 100, year % 100, month, day, hour, minute, second};
  // '\0' means no separator, which joins the two halves of the year: 20 and 07 give 2007.
  const char seps[] = {'\0', '\0', '-', '-', ' ', ':', ':'};
  char* p = buf;
  for (int i = 0; i < 7; ++i) {
    if (seps[i]) *p++ = seps[i];
    *p++ = static_cast<char>('0' + parts[i] / 10);
    *p++ = static_cast<char>('0' + parts[i] % 10);
  }
  return {buf, static_cast<size_t>(p - buf)};
}

// Appends without a newline, so the caller ends the line. The hashes are hex and can be quoted
// directly; the name has to go through append_sql_text.
void append_minimal_insert(std::string& out, uint64_t seed, const FileRow& row) {
  FileHashes h;
  file_hashes(seed, row.file_key, &h);
  std::string name;
  file_name(seed, row, &name);
  out.append("INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) VALUES('");
  out.append(h.sha256_view());
  out.append("','");
  out.append(h.sha1_view());
  out.append("','");
  out.append(h.md5_view());
  out.append("','");
  out.append(h.crc32_view());
  out.append("',");
  append_sql_text(out, name);
  out.push_back(',');
  append_u64(out, h.size);
  out.push_back(',');
  append_u64(out, row.package_id);
  out.append(");");
}

void append_full_insert(std::string& out, uint64_t seed, uint64_t metadata_id, const FileRow& row) {
  FileHashes h;
  file_hashes(seed, row.file_key, &h);
  std::string name, path;
  file_name(seed, row, &name);
  file_path(row, &path);
  // Both views borrow from `name`, which must not change until they are written. Unlike the
  // minimal row, file_name here holds the stem alone.
  std::string_view stem, ext;
  split_extension(name, &stem, &ext);
  char mtime[20];
  out.append(
      "INSERT INTO METADATA(metadata_id,object_id,key_hash,path,file_name,extension,bytes,mtime,"
      "recursion_level,extractee_id,crc32,md5,sha1,sha256) VALUES(");
  append_u64(out, metadata_id);
  out.push_back(',');
  append_u64(out, metadata_id);
  out.append(",'");
  out.append(h.sha1_view());
  out.append("',");
  append_sql_text(out, path);
  out.push_back(',');
  append_sql_text(out, stem);
  out.push_back(',');
  append_sql_text(out, ext);
  out.push_back(',');
  append_u64(out, h.size);
  out.append(",'");
  out.append(file_mtime(seed, row.file_key, mtime));
  out.append("',0,0,'");
  out.append(h.crc32_view());
  out.append("','");
  out.append(h.md5_view());
  out.append("','");
  out.append(h.sha1_view());
  out.append("','");
  out.append(h.sha256_view());
  out.append("');");
}

}  // namespace quorvane::bench

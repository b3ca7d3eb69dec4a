// The delta line reader: line ends at every chunk boundary, UTF-8 repair, long lines, and
// inputs that are not regular files; and the line-feed pre-count.
#include "delta/delta_reader.h"
#include "tests/support/memory_byte_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "delta/delta_extract.h"
#include "delta/line_count.h"
#include "util/utf8.h"
#include "report/failure.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;
using testing::MemoryByteSource;
using testing::TempDir;

// The line feeds of the file at `path`, as the extraction counts them.
uint64_t count_file(const std::string& path) {
  return count_file_line_feeds(DeltaFile(platform::Env::system(), path), RunContext());
}

Lines read_lines(ByteSource& source, size_t chunk) {
  LineReader reader(source, chunk);
  Lines lines;
  std::string_view line;
  while (reader.next(&line)) lines.emplace_back(line);
  return lines;
}

struct SplitCase {
  std::string input;
  Lines lines;
};

const std::string kFFFD = "\xEF\xBF\xBD";

class LineSplitting : public ::testing::TestWithParam<SplitCase> {};

// Every chunk size and read size puts a boundary at every position of these short inputs.
// A reader that gets the text in one read gives the same lines, and its offset is where each
// next line begins.
TEST_P(LineSplitting, SameLinesWhereverChunksEnd) {
  const SplitCase& c = GetParam();
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, LineReader::kBlockBytes}) {
    for (size_t max_read : {size_t{1}, size_t{2}, size_t{3}, SIZE_MAX}) {
      MemoryByteSource source(c.input, max_read);
      EXPECT_EQ(read_lines(source, chunk), c.lines) << "chunk " << chunk << " read " << max_read;
    }
  }
  MemoryByteSource all(c.input);
  LineReader whole(all);
  Lines lines;
  std::string_view line;
  size_t offset = 0;
  while (whole.next(&line)) {
    lines.emplace_back(line);
    EXPECT_GT(whole.offset(), offset);
    offset = whole.offset();
    EXPECT_TRUE(offset == c.input.size() || c.input[offset - 1] == '\n' || c.input[offset - 1] == '\r')
        << "line " << lines.size() << " ends at " << offset;
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(whole.offset(), c.input.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSplitting,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"a", {"a"}},
        SplitCase{"a\n", {"a"}},
        SplitCase{"a\n\n", {"a", ""}},
        SplitCase{"ab\r\ncd", {"ab", "cd"}},
        SplitCase{"ab\rcd\r", {"ab", "cd"}},
        SplitCase{"\r\r\n\n", {"", "", ""}},
        SplitCase{"a\n\rb", {"a", "", "b"}},
        SplitCase{"a\r\r\nb\n\r", {"a", "", "b", ""}},
        // Only CR and LF end lines; other separators stay inside the line.
        SplitCase{"a\x0b" "b\x0c" "c\xE2\x80\xA8" "d\xC2\x85" "e\x1C" "f\x00g\n"s,
                  {"a\x0b" "b\x0c" "c\xE2\x80\xA8" "d\xC2\x85" "e\x1C" "f\x00g"s}},
        // A byte-order mark at the start of the input is no part of the first line; anywhere
        // else, or cut short, it is text like any other.
        SplitCase{"\xEF\xBB\xBFINSERT\n", {"INSERT"}},
        SplitCase{"\xEF\xBB\xBF", {}},
        SplitCase{"\xEF\xBB\xBF\r\n\xEF\xBB\xBF", {"", "\xEF\xBB\xBF"}},
        SplitCase{"\xEF\xBB\xBF\xEF\xBB\xBF" "a\rb", {"\xEF\xBB\xBF" "a", "b"}},
        SplitCase{"\xEF\xBBINSERT", {kFFFD + "INSERT"}},
        SplitCase{"\xEF\xBB\xBFINSERT INTO F VALUES('a\rb')\r-", {"INSERT INTO F VALUES('a\rb')", "-"}},
        SplitCase{"r\xC3\xA9sum\xC3\xA9\r\n\xF0\x9F\x98\x80", {"r\xC3\xA9sum\xC3\xA9", "\xF0\x9F\x98\x80"}},
        // One U+FFFD per maximal ill-formed subpart.
        SplitCase{"a\xFF" "b\n\xC3\n\xE2\x82\r\xF0\x9F\x98",
                  {"a" + kFFFD + "b", kFFFD, kFFFD, kFFFD}},
        SplitCase{"\xED\xA0\x80x\xC0\xAF\n", {kFFFD + kFFFD + kFFFD + "x" + kFFFD + kFFFD}},
        SplitCase{"\xE2\x82\n\xAC", {kFFFD, kFFFD}},
        SplitCase{"\xF4\x90\x80\x80\r\xE2\x82\xAC", {kFFFD + kFFFD + kFFFD + kFFFD, "\xE2\x82\xAC"}},
        // A lone CR inside a quoted value of an INSERT line is part of the line...
        SplitCase{"INSERT INTO FILE(md5,file_name) VALUES('AA','a\rb');\nX",
                  {"INSERT INTO FILE(md5,file_name) VALUES('AA','a\rb');", "X"}},
        SplitCase{" \tINSERT INTO F VALUES('it''s\rx','\r\r')\r", {" \tINSERT INTO F VALUES('it''s\rx','\r\r')"}},
        SplitCase{"INSERT INTO F VALUES('a\r", {"INSERT INTO F VALUES('a\r"}},
        // ...but not outside quotes, nor in other lines...
        SplitCase{"INSERT INTO F VALUES('a')\rB\r", {"INSERT INTO F VALUES('a')", "B"}},
        SplitCase{"-- it's\rx", {"-- it's", "x"}},
        SplitCase{"insert into f values('a\rb')", {"insert into f values('a", "b')"}},
        // ...and never when the next statement follows it: a stray quote stays in its line.
        SplitCase{"INSERT INTO F VALUES('O'Reilly')\rINSERT INTO F VALUES('B')\rC",
                  {"INSERT INTO F VALUES('O'Reilly')", "INSERT INTO F VALUES('B')", "C"}},
        SplitCase{"INSERT INTO F VALUES('O'R')\r \t\xC2\xA0INSERT INTO X",
                  {"INSERT INTO F VALUES('O'R')", " \t\xC2\xA0INSERT INTO X"}},
        SplitCase{"INSERT INTO F VALUES('a\r" + std::string(64, ' ') + "INSERT INTO X",
                  {"INSERT INTO F VALUES('a", std::string(64, ' ') + "INSERT INTO X"}},
        SplitCase{"INSERT INTO F VALUES('a\r" + std::string(65, ' ') + "INSERT INTO X",
                  {"INSERT INTO F VALUES('a\r" + std::string(65, ' ') + "INSERT INTO X"}}),
    [](const auto& info) { return std::to_string(info.index); });

// Lines of every length up to a few hundred bytes, with bytes above 0x7F (well-formed or not)
// anywhere, ended by LF, CR LF or a lone CR: the reader must split and repair them as a plain
// byte-by-byte splitter does (no line here begins with INSERT INTO, so every CR ends a line).
TEST(LineReader, RandomLinesSplitAsAPlainSplitterDoes) {
  std::mt19937_64 rng(64);
  const std::vector<std::string> pieces = {"a", "b", " ", "'", ",", "\xC3\xA9", "\xC3", "\xFF",
                                           "\xE2\x80\xA8", "\xF0\x9F\x98\x80", "\x80", "\t"};
  const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
  std::string text;
  Lines want;
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    size_t len = static_cast<size_t>(rng() % 300);
    while (line.size() < len) line += pieces[rng() % (rng() % 8 == 0 ? pieces.size() : 3)];
    text += line + ends[rng() % ends.size()];
    std::string repaired;
    append_utf8_replacing(repaired, line);
    want.push_back(repaired);
  }
  for (size_t chunk : {size_t{97}, size_t{4096}, LineReader::kBlockBytes}) {
    MemoryByteSource source(text);
    EXPECT_EQ(read_lines(source, chunk), want) << chunk;
  }
}

TEST(LineReader, HundredMegabyteDataLineIsOneLine) {
  std::string input = "INSERT INTO " + std::string(100 << 20, 'a');
  input[50 << 20] = '\xFF';
  input += "\r\nshort";
  MemoryByteSource source(input);
  LineReader reader(source);
  std::string_view line;
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ(line.size(), (100u << 20) + 12 + 2);  // one byte became the three of U+FFFD
  EXPECT_EQ(line.substr(50 << 20, 3), kFFFD);
  EXPECT_EQ(line.find('\r'), std::string_view::npos);
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ(line, "short");
  EXPECT_FALSE(reader.next(&line));
}

// Lines longer than kLongLine that are no data lines are read past and returned empty, so a
// file without line breaks is read in bounded memory; the same wherever chunks end. Data lines
// are kept whole.
TEST(LineReader, LongLinesOtherThanDataLinesAreReadPast) {
  constexpr size_t kLong = LineReader::kLongLine;
  std::string zeros(3 * kLong + 5, '\0');
  std::string spaced_insert = std::string(kLong + 3, ' ') + "\xE3\x80\x80INSERT INTO " +
                              std::string(kLong, 'v');
  std::string spaced_other = "\t" + std::string(kLong, ' ') + "x" + std::string(2 * kLong, 'y');
  std::string just_long = std::string(kLong + 1, 'z');
  std::string exact = std::string(kLong, 'e');
  std::string cut_utf8 = std::string(kLong - 1, 'u') + "\xC3\xA9tail";
  std::string input = zeros + "\n" + spaced_insert + "\r\n" + spaced_other + "\r" + just_long +
                      "\n" + exact + "\n" + cut_utf8 + "\n" + "end";
  std::string short_after_space = std::string(kLong + 3, ' ') + "x";
  input += "\n" + short_after_space;
  Lines expected = {"", "INSERT INTO " + std::string(kLong, 'v'), "", "", exact, "", "end", ""};
  // Also after a first line of exactly kLongLine bytes, so that a chunk of kLongLine bytes ends
  // right before that line's end.
  for (bool exact_first : {false, true}) {
    if (exact_first) {
      input = exact + "\n" + input;
      expected.insert(expected.begin(), exact);
    }
    for (size_t chunk : {size_t{4096}, size_t{65537}, LineReader::kBlockBytes}) {
      for (size_t max_read : {size_t{1000}, SIZE_MAX}) {
        MemoryByteSource source(input, max_read);
        Lines lines = read_lines(source, chunk);
        ASSERT_EQ(lines.size(), expected.size()) << chunk << " " << max_read;
        for (size_t i = 0; i < lines.size(); ++i) {
          // Compared without printing megabytes on a failure.
          EXPECT_TRUE(lines[i] == expected[i])
              << "line " << i << " chunk " << chunk << " read " << max_read << ": "
              << lines[i].size() << " bytes, expected " << expected[i].size();
        }
      }
    }
  }
}

TEST(LineReader, CarriageReturnsInsideAValueStayLinear) {
  std::string input = "INSERT INTO F VALUES('" + std::string(1 << 20, '\r') + "')\r" +
                      "INSERT INTO F VALUES('" + std::string(1 << 20, ' ') + "\r')\n";
  MemoryByteSource source(input);
  Lines lines = read_lines(source, 1 << 12);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), (1u << 20) + 24);
}

TEST(LineReader, ManyShortLinesOfEitherEndStayLinear) {
  // Searching the whole chunk again for the missing kind of line end on every line would
  // take minutes here.
  for (const char* end : {"\r", "\n"}) {
    std::string input;
    for (int i = 0; i < 400'000; ++i) input += std::string("x") + end;
    MemoryByteSource source(input);
    EXPECT_EQ(read_lines(source, 4 << 20).size(), 400'000u) << int(end[0]);
  }
}

TEST(DeltaFile, CrLfSplitAcrossTheChunkBoundaryIsOneLineEnd) {
  TempDir dir;
  std::string first(LineReader::kBlockBytes - 1, 'a');
  testing::write_file(dir.file("d.sql"), first + "\r\nb\rc");
  DeltaFile file(platform::Env::system(), dir.file("d.sql"));
  StretchReader reader(file, LineReader::kBlockBytes);
  reader.start(0, UINT64_MAX);
  Lines lines;
  std::string_view line;
  while (reader.next(&line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (Lines{first, "b", "c"}));
}

TEST(DeltaFile, FolderFailsWithTheOsMessage) {
  TempDir dir;
  try {
    DeltaFile file(platform::Env::system(), dir.path());
    FAIL() << "opened a folder";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir.path() + "'");
  }
}

TEST(DeltaFile, MissingFileFailsWithTheOsMessage) {
  TempDir dir;
  try {
    DeltaFile file(platform::Env::system(), dir.file("none.sql"));
    FAIL() << "opened a missing file";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()),
              "[Errno 2] No such file or directory: '" + dir.file("none.sql") + "'");
  }
}

TEST(DeltaFile, FifoIsRefusedWithoutWaitingForAWriter) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no FIFOs in its file system";
#else
  TempDir dir;
  std::string fifo = dir.file("pipe.sql");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    DeltaFile file(platform::Env::system(), fifo);
    FAIL() << "opened a FIFO";
  } catch (const RuntimeFailure& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(fifo), std::string::npos) << e.what();
  }
  EXPECT_THROW(count_file(fifo), Failure);
#endif
}

TEST(CountFileLineFeeds, CountsLineFeedBytesOnly) {
  TempDir dir;
  struct Case {
    std::string content;
    uint64_t count;
  } cases[] = {{"", 0},          {"x", 0},          {"a\r\nb\rc\n", 2},
               {"\n\n\n", 3},    {"\r\r", 0},       {"last\nno end", 1},
               {std::string(3 << 20, '\n') + "x", 3u << 20}};
  for (const Case& c : cases) {
    testing::write_file(dir.file("c.sql"), c.content);
    EXPECT_EQ(count_file(dir.file("c.sql")), c.count) << c.content.substr(0, 20);
  }
}

TEST(CountLineFeeds, AgreesWithAByteCountAtEveryAlignmentAndLength) {
  std::mt19937_64 rng(5);
  std::string text(70000, 'x');
  for (char& c : text) c = "\n\r\nab\xFF\x0A"[rng() % 7];
  for (size_t begin = 0; begin < 40; ++begin) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{255 * 16},
                       size_t{255 * 16 + 1}, size_t{69000}}) {
      std::string_view part = std::string_view(text).substr(begin, len);
      EXPECT_EQ(count_line_feeds(part), static_cast<uint64_t>(std::count(part.begin(), part.end(), '\n')))
          << begin << " " << len;
    }
  }
  // More line feeds than a byte counter holds, in a row.
  EXPECT_EQ(count_line_feeds(std::string(100000, '\n')), 100000u);
}

// A delta that changes while it is read fails the check once read to its end, which names
// both sizes: cut short in the middle of the reading, cut short and grown back to its size,
// or grown after its end was read. Read whole and unchanged, it passes.
TEST(DeltaFile, AFileThatChangedWhileReadFailsTheCheck) {
  TempDir dir;
  std::string path = dir.file("d.sql");
  const std::string line = "INSERT INTO FILE(md5) VALUES('AA');\n";
  // Reads on from `at` to the end, as the extraction does; returns where it ended.
  auto read_rest = [](DeltaFile& f, uint64_t at) {
    char buf[7];
    for (size_t got; (got = f.read_at(buf, sizeof buf, at)) > 0;) at += got;
    return at;
  };
  struct Case {
    const char* what;
    const char* sizes;  // as the failure gives them; empty: no failure
    std::function<uint64_t(DeltaFile&)> read;
  };
  const Case cases[] = {
      {"unchanged", "", [&](DeltaFile& f) { return read_rest(f, 0); }},
      {"cut short", "72 bytes when opened, 10 at the end",
       [&](DeltaFile& f) {
         char buf[16];
         EXPECT_EQ(f.read_at(buf, sizeof buf, 0), sizeof buf);
         EXPECT_EQ(::truncate(path.c_str(), 10), 0);
         return read_rest(f, sizeof buf);
       }},
      {"cut short and grown back", "72 bytes when opened, its end found at byte 10",
       [&](DeltaFile& f) {
         EXPECT_EQ(::truncate(path.c_str(), 10), 0);
         uint64_t end = read_rest(f, 0);
         EXPECT_EQ(::truncate(path.c_str(), 72), 0);
         return end;
       }},
      {"grown", "72 bytes when opened, 108 at the end",
       [&](DeltaFile& f) {
         uint64_t end = read_rest(f, 0);
         std::ofstream(path, std::ios::app | std::ios::binary) << line;
         return end;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(path, line + line);
    DeltaFile f(platform::Env::system(), path);
    uint64_t end = c.read(f);
    if (*c.sizes == '\0') {
      EXPECT_NO_THROW(f.check_read_to(end));
      continue;
    }
    try {
      f.check_read_to(end);
      ADD_FAILURE() << "no failure";
    } catch (const RuntimeFailure& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("The delta file changed while it was being read (") + c.sizes +
                    "): '" + path + "'");
    }
  }
}

// Files of /proc say 0 bytes and have content: they are read like any other.
TEST(DeltaFile, FilesThatClaimNoSizeAreRead) {
  DeltaFile status(platform::Env::system(), "/proc/self/status");
  char buf[16];
  EXPECT_GT(status.read_at(buf, sizeof buf, 0), 0u);
}

// Files from below to above the size that the count splits between two threads, with line
// feeds around every possible split point.
TEST(CountFileLineFeeds, CountsEveryLineFeedOfSmallAndSplitFiles) {
  TempDir dir;
  std::mt19937_64 rng(11);
  for (size_t size : {size_t{0}, size_t{1}, LineReader::kBlockBytes * 2 - 1, LineReader::kBlockBytes * 2,
                      LineReader::kBlockBytes * 2 + 1, (size_t{5} << 20) + 3}) {
    std::string text(size, 'x');
    for (char& c : text) c = rng() % 9 == 0 ? '\n' : 'x';
    std::string path = dir.file("d" + std::to_string(size) + ".sql");
    testing::write_file(path, text);
    EXPECT_EQ(count_file(path), static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')))
        << size;
  }
}

TEST(CountFileLineFeeds, UnreadableInputsFailWithIoError) {
  TempDir dir;
  EXPECT_THROW(count_file(dir.file("missing.sql")), IoError);
  EXPECT_THROW(count_file(dir.path()), IoError);
}

// The lines of a file read stretch after stretch, as the extraction's workers read them; the
// last stretch must end at the file's end.
Lines read_stretches(const std::string& path, size_t stretch) {
  DeltaFile file(platform::Env::system(), path);
  StretchReader reader(file, stretch);
  Lines lines;
  uint64_t count = std::max<uint64_t>(1, (file.size() + stretch - 1) / stretch);
  for (uint64_t k = 0; k < count; ++k) {
    reader.start(k * stretch, k + 1 == count ? UINT64_MAX : (k + 1) * stretch);
    std::string_view line;
    while (reader.next(&line)) lines.emplace_back(line);
  }
  EXPECT_EQ(reader.end(), file.size()) << "stretch " << stretch;
  return lines;
}

Lines read_whole(const std::string& text) {
  MemoryByteSource source(text);
  return read_lines(source, LineReader::kBlockBytes);
}

// Stretches of every size up to past the input's length put a boundary at every position:
// before, between and after the bytes of each kind of line end; inside a quoted value that
// holds a CR, where the next bytes decide whether the CR ends the line; inside a line longer
// than the stretch; inside an ill-formed UTF-8 sequence. The stretches together give the lines
// of one reader over the whole text.
TEST(StretchReader, StretchesTogetherGiveTheLinesOfOneReader) {
  const std::string insert = "INSERT INTO FILE(md5,file_name) VALUES(";
  const std::vector<std::string> inputs = {
      "",
      "\n",
      "no line end",
      "a\r\nb\r\n\r\nc\rd\n\re\r",
      "\xEF\xBB\xBFINSERT\nx\n",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF" + insert + "'AA','a\rb');\n\xEF\xBB\xBFx\n",
      insert + "'AA','a\rb');\n" + insert + "'BB','\r\r');\r\n" + insert + "'CC','c\r",
      insert + "'AA','a\r \nINSERT INTO X');\n" + insert + "'BB','b\r\t\r\n');\n",
      insert + "'O'Reilly')\r" + insert + "'DD','\r')\rtail\n",
      "r\xC3\xA9sum\xC3\xA9\r\n\xE2\x82\n\xF0\x9F\x98\x80\xFF\r\xC3",
      std::string(300, 'x') + "\r\n" + insert + "'" + std::string(200, 'n') + "\r','EE');\n-",
  };
  TempDir dir;
  for (const std::string& input : inputs) {
    testing::write_file(dir.file("d.sql"), input);
    Lines want = read_whole(input);
    for (size_t stretch = 1; stretch <= input.size() + 2; ++stretch) {
      EXPECT_EQ(read_stretches(dir.file("d.sql"), stretch), want)
          << "stretch " << stretch << " of " << ::testing::PrintToString(input.substr(0, 60));
    }
  }
}

// Random lines of data lines, quotes, CRs inside and outside values and bytes above 0x7F, over
// stretches of a few sizes.
TEST(StretchReader, RandomLinesGiveTheLinesOfOneReader) {
  std::mt19937_64 rng(21);
  const std::vector<std::string> pieces = {"a", " ", "'", "''", "\r", "\r\n", "\n", ",",
                                           "\xC3\xA9", "\xC3", "\xFF", "INSERT INTO ", " \t"};
  std::string text;
  while (text.size() < 200000) {
    if (rng() % 4 == 0) text += "INSERT INTO FILE(md5) VALUES('";
    size_t len = static_cast<size_t>(rng() % 40);
    for (size_t i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    text += rng() % 3 ? "\n" : "\r";
  }
  TempDir dir;
  testing::write_file(dir.file("d.sql"), text);
  Lines want = read_whole(text);
  for (size_t stretch : {size_t{1}, size_t{7}, size_t{64}, size_t{997}, size_t{65536}}) {
    EXPECT_EQ(read_stretches(dir.file("d.sql"), stretch), want) << stretch;
  }
}

}  // namespace
}  // namespace quorvane

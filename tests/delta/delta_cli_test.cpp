// End-to-end runs of the built executable on small delta files: every line-end and encoding
// corner, the exact output bytes of both formats, and the log with its counts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "delta/delta_reader.h"
#include "tests/support/memory_byte_source.h"
#include "delta/insert_parser.h"
#include "util/unicode_space.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::no_address_space_limit;
using testing::log_messages;
using testing::read_file;
using testing::TempDir;
using Msgs = std::vector<std::string>;

// U+FFFD, the replacement character, as its three UTF-8 bytes. Expected hashes hold it where the
// delta has an invalid byte: 'B\xC3B' is to come out as B, these three bytes, B.
const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kContext =
    "http://github.com/VICSDATAMODEL/ProjectVic/DataModels/2.0.xml/Default/$metadata#Media";

// Builds the expected JSON file byte for byte, so indentation and line feeds count. Hashes go in
// as they are: a caller whose hashes may hold quotes or backslashes escapes them first, as
// JsonOutput does.
std::string json_document(const std::string& key, const std::vector<std::string>& hashes) {
  std::string doc = "{\n    \"@odata.context\": \"" + kContext + "\",\n    \"value\": [";
  // With no hashes the array closes on the line it opened on, as "value": [], and not on a line of
  // its own.
  if (hashes.empty()) return doc + "]\n}\n";
  for (size_t i = 0; i < hashes.size(); ++i) {
    // Doubled braces are literal braces to fmt. The separator is written before an entry, ahead of
    // its line feed, so the comma lands right after the previous closing brace and none follows
    // the last entry. MediaID counts from 1: the entry at i = 0 gets 1 and no comma.
    doc += fmt::format(
        "{}\n        {{\n            \"MediaID\": {},\n            \"Category\": 0,\n"
        "            \"{}\": \"{}\"\n        }}",
        i ? "," : "", i + 1, key, hashes[i]);
  }
  return doc + "\n    ]\n}\n";
}

// The last hash gets a line feed too, and an empty list gives an empty file, not a blank line.
std::string text_list(const std::vector<std::string>& hashes) {
  std::string out;
  for (const std::string& h : hashes) out += h + "\n";
  return out;
}

// The run's messages after the two set-up entries, clock readings and the meter's timed
// progress entries ("Processed ...") taken out.
Msgs run_messages(const std::string& console) {
  Msgs all = log_messages(console);
  Msgs out;
  // Starting at 2 drops the set-up entries. A log with two entries or fewer gives an empty result,
  // so a run that died early shows up as a mismatch in the caller.
  for (size_t i = 2; i < all.size(); ++i) {
    std::string m = all[i];
    // How many of these appear depends on how fast the run is, so they cannot be part of an exact
    // comparison.
    if (m.rfind("Processed ", 0) == 0) continue;
    for (const char* p : {"Start Time is: ", "End Time is: "}) {
      // Keeps the prefix and replaces the reading, so the entry's presence and place in the log
      // are still checked.
      if (m.rfind(p, 0) == 0) m = std::string(p) + "<time>";
    }
    out.push_back(m);
  }
  return out;
}

// Counts that success_messages turns into log text. The two line counts differ on purpose:
// total_lines counts line feeds, lines counts what the reader returns, and a lone CR or the end of
// the file can also end a line. Three lines ended by CR alone are {0, 3, ...}. A passed-over hash
// is in neither encountered nor unique.
struct Expected {
  uint64_t total_lines;  // line feeds; 0 selects the meter without a total
  uint64_t lines;        // lines read
  uint64_t encountered;
  uint64_t unique;
  uint64_t passed_over = 0;  // hashes holding a line break
};

// The complete expected log of a successful run, in order, in the form run_messages returns. Tests
// compare the two vectors for equality, so an extra, missing or moved entry fails them.
Msgs success_messages(const std::string& hash_type, const std::string& output, bool json,
                      const Expected& e) {
  Msgs m = {"Hash Format Selected: " + hash_type, "Dedup Enabled: False", "Start Time is: <time>",
            "NSRL Source Detected: SQL (.sql)"};
  // Zero stands for an empty file as well as for one without a line feed, such as a file with CR
  // line ends. Both are expected to run without a total.
  if (e.total_lines > 0) {
    m.push_back(fmt::format("Estimated progress total from file line count: {} lines (estimated)",
                            e.total_lines));
  } else {
    m.push_back("Progress total unknown; showing processed line count only.");
  }
  if (e.passed_over > 0) {
    m.push_back(fmt::format("Passed over {} hashes holding a line break.", e.passed_over));
  }
  if (json) m.push_back("Writing JSON to Disk");
  // The percentage is fixed at 100.00 even when more lines were read than estimated: two rows
  // without a final line feed give a total of 1 and 2 lines processed.
  m.push_back(e.total_lines > 0
                  ? fmt::format("Processing complete: {} lines processed (100.00%)", e.lines)
                  : fmt::format("Processing complete: {} lines.", e.lines));
  m.push_back(fmt::format("Delta extraction complete. Total hash rows encountered: {}", e.encountered));
  m.push_back(fmt::format("Delta extraction complete. Unique hashes written: {}", e.unique));
  m.push_back("End Time is: <time>");
  m.push_back("Output written: " + output);
  // Doubled braces come out single: 4 encountered and 2 unique end in {'mode': 'delta',
  // 'encountered': 4, 'unique': 2}.
  m.push_back(fmt::format("Summary: {{'mode': 'delta', 'encountered': {}, 'unique': {}}}",
                          e.encountered, e.unique));
  return m;
}

// One delta and what a run over it must give, used by both TextOutput and JsonOutput. The name
// becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits or
// underscores. The number of hashes has to equal expected.unique, as the list and the log are
// checked separately.
struct DeltaCase {
  std::string name;
  std::string content;
  std::string hash_type;
  std::vector<std::string> hashes;  // expected output, in order
  Expected expected;
};

// Text is pasted in unchanged, so callers write the SQL quotes themselves and can build broken
// rows, such as two columns with one value. No line end is added, because the line ends are what
// many cases vary. row("FILE", "md5", "'AA'") gives INSERT INTO FILE(md5) VALUES('AA');
std::string row(const std::string& table, const std::string& columns, const std::string& values) {
  return "INSERT INTO " + table + "(" + columns + ") VALUES(" + values + ");";
}

// The table is built once, on the first call, and handed out by reference. To add a case, work out
// the line feeds, the lines, the rows with a hash and the distinct hashes by hand, in the order of
// Expected's fields.
const std::vector<DeltaCase>& delta_cases() {
  // Two cases traced. LowerCaseSkippedIndentedRead: the lines starting "insert into" and "Insert
  // Into" are not data lines, the other two are found after spaces, a tab, U+00A0 or U+3000 are
  // trimmed, and U+2028 ends no line, hence 4 lines and 2 hashes.
  // MissingOrEmptyHashColumnCountsNothing: no md5 column, an empty md5 and a row with fewer values
  // than columns count nothing, so 4 lines give 1 hash.
  static const std::vector<DeltaCase> cases = {
      {"EmptyFile", "", "md5", {}, {0, 0, 0, 0}},
      {"NoFinalLineFeed",
       row("FILE", "md5", "'AA'") + "\n" + row("FILE", "md5", "'BB'"), "md5", {"AA", "BB"},
       {1, 2, 2, 2}},
      {"CarriageReturnsOnly",
       "BEGIN TRANSACTION;\r" + row("FILE", "md5", "'AA'") + "\r" + row("FILE", "md5", "'BB'") + "\r",
       "md5", {"AA", "BB"}, {0, 3, 2, 2}},
      {"CrLf",
       "BEGIN TRANSACTION;\r\n" + row("FILE", "md5", "'AA'") + "\r\n\r\nCOMMIT;\r\n", "md5", {"AA"},
       {4, 4, 1, 1}},
      // Files saved by Windows editors begin with one; only there is it no part of the line.
      {"ByteOrderMarkBeforeTheFirstLine",
       "\xEF\xBB\xBF" + row("FILE", "md5", "'AA'") + "\n" + row("FILE", "md5", "'BB'") + "\n" +
           "\xEF\xBB\xBF" + row("FILE", "md5", "'CC'") + "\n",
       "md5", {"AA", "BB"}, {3, 3, 2, 2}},
      {"LowerCaseSkippedIndentedRead",
       "insert into file(md5) VALUES('AA');\n  \t" + row("FILE", "md5", "'BB'") +
           "\n\xC2\xA0\xE3\x80\x80" + row("FILE", "md5", "'CC'") + "\xE2\x80\xA8 \n" +
           "Insert Into FILE(md5) VALUES('DD');\n",
       "md5", {"BB", "CC"}, {4, 4, 2, 2}},
      {"SameHashInFileAndMetadata",
       row("FILE", "sha256,md5", "'S1','AA'") + "\n" + row("METADATA", "MD5,crc32", "'AA','00'") +
           "\n" + row("METADATA", "md5", "'BB'") + "\n" + row("FILE", "md5", "'AA'") + "\n",
       "md5", {"AA", "BB"}, {4, 4, 4, 2}},
      {"LetterCaseMakesHashesDifferent",
       row("FILE", "md5", "'ab'") + "\n" + row("FILE", "md5", "'AB'") + "\n" +
           row("FILE", "md5", "'Ab'") + "\n" + row("FILE", "md5", "'AB'") + "\n",
       "md5", {"ab", "AB", "Ab"}, {4, 4, 4, 3}},
      {"MissingOrEmptyHashColumnCountsNothing",
       row("FILE", "sha1", "'S1'") + "\n" + row("FILE", "md5", "''") + "\n" +
           row("FILE", "md5,sha1", "'M1','S2'") + "\n" + row("FILE", "md5,sha1", "'M2'") + "\n",
       "md5", {"M1"}, {4, 4, 1, 1}},
      {"Sha1Column",
       row("FILE", "sha1", "'S1'") + "\n" + row("FILE", "md5", "''") + "\n" +
           row("FILE", "md5,sha1", "'M1','S2'") + "\n",
       "sha1", {"S1", "S2"}, {3, 3, 2, 2}},
      {"InvalidUtf8RepairedInNamesAndHashes",
       row("FILE", "md5,file_name", "'AA','bad\xFF name'") + "\n" +
           row("FILE", "md5,file_name", "'B\xC3" "B','x'") + "\n" + row("FILE", "md5", "'B\xC3" "B'") +
           "\n" + row("FILE", "md5", "'B" + kFFFD + "B'") + "\n",
       "md5", {"AA", "B" + kFFFD + "B"}, {4, 4, 4, 2}},
      {"NullIsAHash",
       row("FILE", "md5,sha1", "NULL,'S'") + "\n" + row("FILE", "md5", "'NULL'") + "\n" +
           row("FILE", "md5", "null") + "\n",
       "md5", {"NULL", "null"}, {3, 3, 3, 2}},
      // NIST file names may hold raw CR bytes: the row keeps its hash. A hash holding one is
      // passed over.
      {"CarriageReturnInAFileName",
       row("FILE", "sha256,sha1,md5,crc32,file_name,file_size,package_id",
           "'S1','H1','AA','00','Read\rMe.txt',1,2") + "\n" +
           row("FILE", "md5,file_name", "'BB','\r'") + "\r" + row("FILE", "md5", "'CC'") + "\n" +
           row("FILE", "md5", "'D\rD'") + "\n",
       "md5", {"AA", "BB", "CC"}, {3, 4, 3, 3, 1}},
      {"QuotedValuesKeepTheirText",
       row("FILE", "file_name,md5", "'O''Reilly, \"x\"',' A''B '") + "\n" +
           "INSERT INTO FILE(md5) VALUES('AA') ; -- (note)\n" + row("FILE", "md5", "'A,B','C'") + "\n",
       "md5", {" A'B "}, {3, 3, 1, 1}},
  };
  return cases;
}

// GoogleTest makes a new fixture object for each test, so every case gets its own TempDir and no
// output of another case can be mistaken for its own. The executable runs in that folder, which is
// why a bare output name such as "out" is then found there.
class DeltaCli : public ::testing::TestWithParam<DeltaCase> {
 protected:
  testing::RunResult run(const std::vector<std::string>& args) {
    return testing::run_quorvane(args, dir_.path());
  }
  TempDir dir_;
};

TEST_P(DeltaCli, TextOutput) {
  const DeltaCase& c = GetParam();
  testing::write_file(dir_.file("delta.sql"), c.content);
  // The output name has no extension and the format is left out: the run must default to text and
  // add ".txt", and its log must show the completed name.
  auto r = run({dir_.file("delta.sql"), "out", c.hash_type});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir_.file("out.txt")), text_list(c.hashes));
  EXPECT_EQ(run_messages(r.out), success_messages(c.hash_type, "out.txt", false, c.expected));
  // The log goes to standard output, so a successful run leaves standard error empty.
  EXPECT_EQ(r.err, "");
}

TEST_P(DeltaCli, JsonOutput) {
  const DeltaCase& c = GetParam();
  testing::write_file(dir_.file("delta.sql"), c.content);
  auto r = run({dir_.file("delta.sql"), "vic", c.hash_type, "json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string key = c.hash_type == "md5" ? "MD5" : "SHA1";
  std::vector<std::string> escaped;
  for (const std::string& h : c.hashes) {
    std::string e;
    for (char ch : h) {
      if (ch == '"' || ch == '\\') e += '\\';
      e += ch;
    }
    escaped.push_back(e);
  }
  EXPECT_EQ(read_file(dir_.file("vic.json")), json_document(key, escaped));
  EXPECT_EQ(run_messages(r.out), success_messages(c.hash_type, "vic.json", true, c.expected));
  // The exact folder listing shows that no temporary file and no text list stay behind next to the
  // JSON.
  EXPECT_EQ(testing::list_dir(dir_.path()), (std::vector<std::string>{"delta.sql", "vic.json"}));
}

// Runs both TEST_P bodies over each case, under names such as Edges/DeltaCli.TextOutput/CrLf, so a
// failure names its case instead of an index.
INSTANTIATE_TEST_SUITE_P(Edges, DeltaCli, ::testing::ValuesIn(delta_cases()),
                         [](const auto& info) { return info.param.name; });

// The same set-up as DeltaCli without a parameter, for tests that need their own files, arguments
// or checks.
class DeltaCliRun : public ::testing::Test {
 protected:
  testing::RunResult run(const std::vector<std::string>& args) {
    return testing::run_quorvane(args, dir_.path());
  }
  TempDir dir_;
};

TEST_F(DeltaCliRun, NistShapedMinimalDeltaInBothFormats) {
  std::string delta = std::string(QUORVANE_SOURCE_DIR) + "/tests/fuzz/corpus/delta_reader/minimal_delta_example.sql";
  std::vector<std::string> md5 = {
      "943AE058FB931EEFCF24F4A2743DF728", "7F36D4925668F5FAD85CFA145807B129",
      "84E37C0F19CC2362DF1CA8AD7F512FF9", "2C9C979AA28FBF2CEC1A33DCE652065B",
      "1895072B6204E5136100682D3522CCDF", "95A767BFE571ED7A78E0A951B90570BF",
      "00793AD72BEC1FD3299CFDA7458D6FEF", "CEB7F87EF05697A9A63F67380C325B72",
      "D41D8CD98F00B204E9800998ECF8427E", "197395E4CCF8EA2BAB25D5E4FFBFA206",
      "A4FC6789B56266D7A91DB3288CF7AA31"};
  // Hash type and format are left out, so this checks the defaults, md5 and text, and that a name
  // already ending in .txt does not get a second extension.
  auto r = run({delta, "m.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir_.file("m.txt")), text_list(md5));
  EXPECT_EQ(run_messages(r.out), success_messages("md5", "m.txt", false, {14, 14, 12, 11}));

  // Upper-case arguments must be accepted, while the log is expected to show the hash type in
  // lower case.
  r = run({delta, "s", "SHA1", "JSON"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> sha1 = {
      "3CA34E853513992AC4F86015674516CA7169C457", "60C2A7C9B6B03A537F5F0B983240D5D5D18FCBBD",
      "08DDB806B6EAC845D65870970F510B28E5B639DE", "D1DB328D3FCC94A63B20A5AA59802BCB09BBE56E",
      "057A012C937A23FBF23DA5B069B54FC9836BF078", "8518D5668FA11346096AE8562A1B548EACC86B0F",
      "11945C05B4C5896E19AFCCA6020ADD99F08C688A", "1E1C00541654362389B2E0F7B2F76FF0AF0985A5",
      "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "59E4A680929846C0E85B10DC21B8E643BDEBD293",
      "BDDA646949F64E5B77774EADF328C0CFB20692B2"};
  EXPECT_EQ(read_file(dir_.file("s.json")), json_document("SHA1", sha1));
  EXPECT_EQ(run_messages(r.out), success_messages("sha1", "s.json", true, {14, 14, 12, 11}));
}

TEST_F(DeltaCliRun, CrLfSplitAcrossTheReadChunkCountsOneLine) {
  // "-- " is 3 bytes, so the pad is kBlockBytes - 1 bytes long. The CR then takes the block's last
  // byte and its LF is the first byte of the next block.
  std::string pad = "-- " + std::string(LineReader::kBlockBytes - 4, 'x');  // CR is the chunk's last byte
  testing::write_file(dir_.file("d.sql"),
                      pad + "\r\n" + row("FILE", "md5", "'AA'") + "\r\n" + row("FILE", "md5", "'BB'"));
  auto r = run({dir_.file("d.sql"), "o"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir_.file("o.txt")), "AA\nBB\n");
  // Two line feeds and three lines, the last one without a line end. Taking the split CR and LF
  // for two line ends would give four lines.
  EXPECT_EQ(run_messages(r.out), success_messages("md5", "o.txt", false, {2, 3, 2, 2}));
}

TEST_F(DeltaCliRun, OutputNamingTheInputIsRefusedAndTheInputKept) {
  for (const char* format : {"text", "json"}) {
    // The extension fits the format, so the output name stays exactly the input's name and the two
    // really collide.
    std::string name = std::string("delta.") + (format == std::string("text") ? "txt" : "json");
    std::string content = row("FILE", "md5", "'AA'") + "\n";
    testing::write_file(dir_.file(name), content);
    auto r = run({name, name, "md5", format});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(read_file(dir_.file(name)), content);
    Msgs msgs = log_messages(r.out);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                        "Unexpected error: Refusing to write the output over the input file: " + name),
              msgs.end())
        << r.out;
    // The refusal must come without leaving a partial or temporary file beside the input.
    EXPECT_EQ(testing::list_dir(dir_.path()), std::vector<std::string>{name});
    // Without this the second round would find the first round's file in the folder and fail the
    // listing check.
    std::filesystem::remove(dir_.file(name));
  }
}

TEST_F(DeltaCliRun, FolderInputFailsWithTheOsMessageAndLeavesTheOutputAlone) {
  std::filesystem::create_directory(dir_.file("release"));
  testing::write_file(dir_.file("out.txt"), "previous\n");
  auto r = run({dir_.file("release"), "out"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // The same system error is expected twice: as a warning when lines are counted beforehand, which
  // does not stop the run, and as the error that ends it.
  std::string err = "[Errno 21] Is a directory: '" + testing::shown_path(dir_.file("release")) + "'";
  Msgs msgs = run_messages(r.out);
  // Taking at most seven messages keeps the range valid if the log is shorter; the comparison then
  // fails normally.
  Msgs head(msgs.begin(), msgs.begin() + std::min<size_t>(msgs.size(), 7));
  EXPECT_EQ(head, (Msgs{"Hash Format Selected: md5", "Dedup Enabled: False", "Start Time is: <time>",
                        "NSRL Source Detected: SQL (.sql)",
                        "Could not pre-count lines (continuing without percent): " + err,
                        "Progress total unknown; showing processed line count only.",
                        "Unexpected error: " + err}))
      << r.out;
  std::vector<std::string> levels = testing::log_levels(r.out);
  // These indexes run over the whole log, including the two set-up entries that run_messages
  // drops. The warning at index 4 of head is therefore level 6, and the error at index 6 is level
  // 8. The size is asserted first because both are read without a check.
  ASSERT_GE(levels.size(), 9u);
  EXPECT_EQ(levels[6], "WARNING");
  EXPECT_EQ(levels[8], "ERROR");
  // The earlier output must survive, so a run that fails on its input may not have emptied the
  // file by then.
  EXPECT_EQ(read_file(dir_.file("out.txt")), "previous\n");
  for (const std::string& m : msgs) EXPECT_EQ(m.find("Processing complete"), std::string::npos);
}

// A file without line breaks (a disk image picked by mistake) is one huge line that is no
// data line: it is read in bounded memory. A data line too long for memory fails cleanly.
TEST_F(DeltaCliRun, HugeLinesUnderAnAddressSpaceLimit) {
  if (std::string why = no_address_space_limit(); !why.empty()) GTEST_SKIP() << why;
  // 512 << 20 is 536870912 bytes. The 700 MiB files below exceed it, so a run that maps or holds
  // one whole cannot succeed.
  const std::string limit = "--as=" + std::to_string(512u << 20);
  std::string image = dir_.file("image.sql");
  testing::write_file(image, "");
  std::filesystem::resize_file(image, 700u << 20);  // sparse zeros, no line feed
  auto r = testing::run_program("/usr/bin/prlimit", {limit, testing::quorvane_exe(), image, "o"},
                                dir_.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir_.file("o.txt")), "");
  // No line feed, so no total; the zeros are one line, which holds no hash.
  EXPECT_EQ(run_messages(r.out), success_messages("md5", "o.txt", false, {0, 1, 0, 0}));

  std::string data_line = dir_.file("data.sql");
  // The start makes this a data line, which has to be held whole to be parsed. The zeros added
  // next never end it, so unlike the image above it cannot be dropped piece by piece.
  testing::write_file(data_line, "INSERT INTO FILE(md5) VALUES(");
  std::filesystem::resize_file(data_line, 700u << 20);
  r = testing::run_program("/usr/bin/prlimit", {limit, testing::quorvane_exe(), data_line, "d"},
                           dir_.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  Msgs msgs = run_messages(r.out);
  EXPECT_NE(std::find_if(msgs.begin(), msgs.end(),
                         [](const std::string& m) {
                           return m.rfind("Unexpected error: A data line of the delta is too long "
                                          "to hold in memory: ", 0) == 0;
                         }),
            msgs.end())
      << r.out;
}

TEST_F(DeltaCliRun, FifoInputIsRefusedWithoutBlocking) {
  SKIP_ON_WINDOWS_BUILD("Windows has no FIFOs");
  std::string fifo = dir_.file("delta.sql");
  // Nothing ever opens the writing end, so a plain blocking open for reading would wait for ever
  // and hang the test. The executable has to check the file type without such an open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = run({fifo, "out", "md5", "json"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  Msgs msgs = run_messages(r.out);
  auto error = std::find_if(msgs.begin(), msgs.end(),
                            [](const std::string& m) { return m.rfind("Unexpected error: ", 0) == 0; });
  // Asserted, not expected, since the next check reads through the iterator.
  ASSERT_NE(error, msgs.end()) << r.out;
  EXPECT_NE(error->find("not a regular file"), std::string::npos) << *error;
  EXPECT_EQ(testing::list_dir(dir_.path()), std::vector<std::string>{"delta.sql"});
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A delta of several megabytes: the extraction cuts it into stretches of about 1 MiB that two
// threads parse. Line ends of every kind, CRs inside values, lines longer than a stretch,
// repeats and invalid UTF-8 fall across the stretch boundaries.
std::string multi_stretch_delta() {
  // A fixed seed gives the same text on every call within a build. The tests work out their
  // expectations from the text itself, so changing the seed or the mix needs no new constants.
  std::mt19937_64 rng(99);
  // Gives 0 to n - 1 and advances the generator, so adding or removing a call changes all the text
  // after it.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<std::string> pool;
  for (int i = 0; i < 30000; ++i) {
    pool.push_back(fmt::format("{:016X}{:016X}", rng(), rng()));
    // \xC3 opens a two-byte sequence, and the hex digit after it cannot continue one, so the byte
    // is invalid. At i = 0 both this and the next condition hold, and "lower0" replaces the value.
    if (i % 997 == 0) pool.back() = "B\xC3" + pool.back();  // repaired to U+FFFD
    if (i % 1009 == 0) pool.back() = "lower" + std::to_string(i);
  }
  // Repeats act as weights: of eight picks on average five are LF, two CRLF and one a lone CR.
  const char* ends[] = {"\n", "\n", "\n", "\n", "\n", "\r\n", "\r\n", "\r"};
  std::string text = "BEGIN TRANSACTION;\n";
  // The size is checked before a line is added, so the text ends at 7 MiB or somewhat beyond. Rows
  // are short enough that i passes 3500 and 6000 well before that, so both kinds of overlong line
  // occur.
  for (int i = 0; text.size() < (7u << 20); ++i) {
    if (i % 7000 == 3500) {  // a comment longer than a stretch
      // Between 1 MiB and just under 2 MiB of filler, so the line cannot fit within one stretch
      // and a stretch boundary falls inside it.
      text += "-- " + std::string((1u << 20) + pick(1 << 20), 'c');
    } else if (i % 7000 == 6000) {  // a data line longer than a stretch
      // The hash comes after the long file name, so it is found only if the row is put together
      // across the boundary.
      text += "INSERT INTO FILE(file_name,md5) VALUES('" + std::string((1u << 20) + pick(5000), 'n') +
              "','" + pool[pick(pool.size())] + "');";
    } else if (pick(50) == 0) {  // a CR inside the file name keeps the row whole
      text += "INSERT INTO FILE(md5,file_name) VALUES('" + pool[pick(pool.size())] + "','a\rb');";
    } else if (pick(50) == 0) {
      text += " \t INSERT INTO METADATA(crc32,md5) VALUES('00','" + pool[pick(pool.size())] + "');";
    } else if (pick(50) == 0) {
      text += "-- " + std::string(pick(300), 'c');
    } else {
      text += "INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) VALUES('" +
              std::string(64, 'E') + "','" + std::string(40, 'D') + "','" + pool[pick(pool.size())] +
              "','00000000','f" + std::to_string(pick(100)) + ".txt'," + std::to_string(pick(1000)) +
              ",1);";
    }
    text += ends[pick(8)];
  }
  return text;
}

// What reading the delta line after line gives: the hashes in order of first appearance, the
// rows with a hash, and the lines.
struct Reference {
  std::vector<std::string> hashes;
  uint64_t encountered = 0;
  uint64_t lines = 0;
};

// Uses the project's own LineReader and insert_line_value, in a single pass on one thread. It
// therefore checks how the executable cuts, shares out and rejoins the work, not the parsing
// itself, which the cases with hand-written results cover.
Reference read_one_line_after_another(const std::string& text) {
  testing::MemoryByteSource source(text);
  LineReader reader(source);
  Reference r;
  std::unordered_set<std::string> seen;
  std::string_view line;
  std::string scratch;
  while (reader.next(&line)) {
    // Counted before any filter, because the log's line count includes comments and blank lines.
    ++r.lines;
    line = trim_unicode_space(line);
    // 11 is the length of "INSERT INTO". The comparison minds letter case, and substr on a shorter
    // line just gives less text, so blank lines are skipped without a check.
    if (line.substr(0, 11) != "INSERT INTO") continue;
    std::optional<std::string_view> hash = insert_line_value(line, "md5", scratch);
    // A missing column, an empty value and a hash with a CR count as no hash. The generated pool
    // has no hash with a CR, so the tests can leave passed_over at 0.
    if (!hash || hash->empty() || hash->find('\r') != std::string_view::npos) continue;
    ++r.encountered;
    // insert reports true for a hash not seen before, which keeps first appearances in order while
    // encountered counts repeats as well. The hash is a view, so it is copied before the next line
    // is read.
    if (seen.insert(std::string(*hash)).second) r.hashes.emplace_back(*hash);
  }
  return r;
}

TEST(DeltaStretches, ALargeDeltaGivesWhatOneReaderGives) {
  TempDir dir;
  std::string text = multi_stretch_delta();
  testing::write_file(dir.file("delta.sql"), text);
  Reference want = read_one_line_after_another(text);
  // Guards against a generator or reference that yields next to nothing, where equal but nearly
  // empty results would prove little.
  ASSERT_GT(want.hashes.size(), 5000u);
  // The estimate counts line feeds alone, including those of CRLF pairs. Lines ended by a lone CR
  // make want.lines the larger number.
  Expected e{static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), want.lines,
             want.encountered, want.hashes.size()};

  auto r = testing::run_quorvane({dir.file("delta.sql"), "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // EXPECT_TRUE on a comparison, since EXPECT_EQ would print both whole lists on a mismatch.
  EXPECT_TRUE(read_file(dir.file("out.txt")) == text_list(want.hashes));
  EXPECT_EQ(run_messages(r.out), success_messages("md5", "out.txt", false, e));

  r = testing::run_quorvane({dir.file("delta.sql"), "out", "md5", "json"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(read_file(dir.file("out.json")) == json_document("MD5", want.hashes));
  EXPECT_EQ(run_messages(r.out), success_messages("md5", "out.json", true, e));
}

// A delta too large for the address space left to map it is read in chunks instead: the same
// hashes. The delta above, then 700 MB of zeros without a line feed (sparse), under a 512 MiB
// address-space limit.
TEST(DeltaStretches, ADeltaThatCannotBeMappedIsReadInChunks) {
  if (std::string why = no_address_space_limit(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string text = multi_stretch_delta();
  testing::write_file(dir.file("delta.sql"), text);
  // Growing the file adds zeros after the generated text, which already ends with a line end, so
  // the zeros form a line of their own.
  std::filesystem::resize_file(dir.file("delta.sql"), 700u << 20);
  Reference want = read_one_line_after_another(text);
  auto r = testing::run_program("/usr/bin/prlimit",
                                {"--as=" + std::to_string(512u << 20), testing::quorvane_exe(),
                                 dir.file("delta.sql"), "out"},
                                dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(read_file(dir.file("out.txt")) == text_list(want.hashes));
  // The zeros add one line but no line feed and no hash, so just the line count differs from the
  // reference, which was read from the text without them.
  Expected e{static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), want.lines + 1,
             want.encountered, want.hashes.size()};
  EXPECT_EQ(run_messages(r.out), success_messages("md5", "out.txt", false, e));
}

// The executable as a user runs it, on one, two and eight threads: the same bytes and the same
// log in both formats.
TEST(DeltaStretches, AnyNumberOfThreadsWritesTheSameBytes) {
  TempDir dir;
  std::string text = multi_stretch_delta();
  testing::write_file(dir.file("delta.sql"), text);
  Reference want = read_one_line_after_another(text);
  Expected e{static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), want.lines,
             want.encountered, want.hashes.size()};
  // Each run is compared with the same reference, which also makes the outputs equal to one
  // another across thread counts.
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("QUORVANE_THREADS=") + threads);
    std::vector<std::string> env = {std::string("QUORVANE_THREADS=") + threads};
    auto r = testing::run_program(testing::quorvane_exe(), {dir.file("delta.sql"), "out"},
                                  dir.path(), env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(dir.file("out.txt")) == text_list(want.hashes));
    EXPECT_EQ(run_messages(r.out), success_messages("md5", "out.txt", false, e));
    r = testing::run_program(testing::quorvane_exe(), {dir.file("delta.sql"), "out", "md5", "json"},
                             dir.path(), env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(dir.file("out.json")) == json_document("MD5", want.hashes));
    EXPECT_EQ(run_messages(r.out), success_messages("md5", "out.json", true, e));
  }
}

// A delta saved with a byte-order mark before its first line, a data line, gives what the
// same delta without it gives, on one thread and on the default number: the same bytes in both
// formats, the same log.
TEST(DeltaStretches, AByteOrderMarkAtTheStartChangesNothing) {
  TempDir dir;
  // The first line is a data row with a CR inside a value and a lone CR as its end. If the mark
  // stayed part of the line, it would no longer start with INSERT INTO and B0M would be missing.
  // No pool entry can equal B0M, so the loss could not be hidden by a later repeat.
  std::string text = row("FILE", "md5,file_name", "'B0M','a\rb'") + "\r" + multi_stretch_delta();
  testing::write_file(dir.file("plain.sql"), text);
  testing::write_file(dir.file("bom.sql"), "\xEF\xBB\xBF" + text);
  Reference want = read_one_line_after_another(text);
  ASSERT_EQ(want.hashes.front(), "B0M");
  for (const char* threads : {"1", ""}) {
    SCOPED_TRACE(std::string("QUORVANE_THREADS=") + threads);
    std::vector<std::string> env;
    // The empty entry means the variable is not passed at all, which differs from passing it with
    // an empty value.
    if (*threads != '\0') env.push_back(std::string("QUORVANE_THREADS=") + threads);
    for (const char* format : {"text", "json"}) {
      SCOPED_TRACE(format);
      std::string output = std::string("out.") + (format == std::string("text") ? "txt" : "json");
      std::string lists[2];
      Msgs logs[2];
      // Index 0 is the plain file, 1 the one with the mark. Both runs write the same output name,
      // so the list is read before the next run replaces it.
      for (int bom = 0; bom < 2; ++bom) {
        auto r = testing::run_program(testing::quorvane_exe(),
                                      {dir.file(bom ? "bom.sql" : "plain.sql"), "out", "md5", format},
                                      dir.path(), env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        lists[bom] = read_file(dir.file(output));
        logs[bom] = run_messages(r.out);
      }
      EXPECT_TRUE(lists[1] == lists[0]);
      // Checked against the reference as well, or two runs wrong in the same way would pass.
      EXPECT_TRUE(lists[0] == (format == std::string("text") ? text_list(want.hashes)
                                                              : json_document("MD5", want.hashes)));
      // The logs can be compared directly because they name the output, which is the same in both
      // runs, and not the input.
      EXPECT_EQ(logs[1], logs[0]);
    }
  }
}

// A data line too long for memory fails the run in line order, whatever the number of
// threads: the text list then holds the same whole lines of the hashes before that line (what
// its buffer had passed to the file), and the failure is the data line's.
TEST(DeltaStretches, AFailureInALaterStretchFollowsTheHashesBeforeIt) {
  if (std::string why = no_address_space_limit(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string text, before;
  // Up to 2.5 MiB, so the failing line starts in a later stretch of about 1 MiB. A row with its
  // line feed is 66 bytes, which makes 39719 rows.
  for (int i = 0; text.size() < (5u << 20) / 2; ++i) {
    // The counter padded to 32 digits makes every hash different and its place known, so a missing
    // or swapped line shows up.
    std::string h = fmt::format("{:032X}", i);
    text += row("FILE", "md5", "'" + h + "'") + "\n";
    before += h + "\n";
  }
  testing::write_file(dir.file("delta.sql"), text + "INSERT INTO FILE(md5) VALUES(");
  // The unfinished data line at the end runs on through the zeros, far past the address-space
  // limit.
  std::filesystem::resize_file(dir.file("delta.sql"), 700u << 20);
  std::string one_thread;
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(std::string("QUORVANE_THREADS=") + threads);
    auto r = testing::run_program("/usr/bin/prlimit",
                                  {"--as=" + std::to_string(512u << 20), testing::quorvane_exe(),
                                   dir.file("delta.sql"), "out"},
                                  dir.path(), {std::string("QUORVANE_THREADS=") + threads});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    std::string out = read_file(dir.file("out.txt"));
    EXPECT_GT(out.size(), 0u);
    // The output has to be a beginning of the expected list that stops after a whole line. How
    // long it is depends on what had left the buffer, so no fixed length is checked.
    EXPECT_TRUE(before.compare(0, out.size(), out) == 0 && out.back() == '\n');
    // The one-thread run comes first and becomes the standard for the run on eight threads, so the
    // order of the thread counts matters.
    if (one_thread.empty()) one_thread = out;
    EXPECT_TRUE(out == one_thread);
    Msgs msgs = run_messages(r.out);
    EXPECT_NE(std::find_if(msgs.begin(), msgs.end(),
                           [](const std::string& m) {
                             return m.rfind("Unexpected error: A data line of the delta is too "
                                            "long to hold in memory: ", 0) == 0;
                           }),
              msgs.end())
        << r.out;
  }
}

}  // namespace
}  // namespace quorvane

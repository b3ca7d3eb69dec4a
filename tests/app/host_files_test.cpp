// Files as the host keeps them, run through the built executable: line ends in the host's
// form, paths with letters beyond ASCII and paths longer than the old 260-character limit of
// Windows, and an existing output replaced. The same cases run against the Linux build and,
// through wine, the Windows build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::run_quorvane;
using testing::TempDir;

const std::string kRows =
    "INSERT INTO FILE VALUES('B2','B2SHA1','B2MD5','00','b.dll',1,1);"
    "INSERT INTO FILE VALUES('A1','A1SHA1','A1MD5','00','a.dll',1,1);";
const std::string kDelta =
    "INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) "
    "VALUES('A1','A1SHA1','A1MD5','00','a.dll',1,1);\n"
    "INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) "
    "VALUES('B2','B2SHA1','B2MD5','00','b.dll',1,1);\n";

// The line end the program under test writes in its text files.
std::string nl() { return testing::testing_windows_build() ? "\r\n" : "\n"; }

std::string text_list(const std::vector<std::string>& hashes) {
  std::string s;
  for (const std::string& h : hashes) s += h + nl();
  return s;
}

std::string make_release(const std::string& folder, const std::string& kind) {
  fs::create_directories(folder);
  if (kind == "delta") {
    std::string p = folder + "/RDS_delta.sql";
    testing::write_file(p, kDelta);
    return p;
  }
  std::string p = folder + "/RDS_minimal.db";
  testing::make_database(p, testing::minimal_schema_sql() + kRows);
  return p;
}

// Every line of the run log file, as written, ends in the host's line end.
void expect_log_lines_end_in_host_form(const std::string& console) {
  std::vector<std::string> msgs = testing::log_messages(console);
  ASSERT_FALSE(msgs.empty());
  std::string logging = msgs[0];
  ASSERT_EQ(logging.rfind("Logging to: ", 0), 0u) << logging;
  std::string log_path = logging.substr(12);
  if (testing::testing_windows_build()) {
    // Z:\dir\Tallyhash_x.log names /dir/Tallyhash_x.log.
    log_path = log_path.substr(2);
    std::replace(log_path.begin(), log_path.end(), '\\', '/');
  }
  std::string log = read_bytes(log_path);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.substr(log.size() - nl().size()), nl());
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] != '\n') continue;
    ++lf;
    crlf += i > 0 && log[i - 1] == '\r';
  }
  EXPECT_EQ(crlf, testing::testing_windows_build() ? lf : 0u);
}

TEST(HostFiles, TextAndJsonListsEndTheirLinesAsTheHostDoes) {
  TempDir dir;
  // A copy of the program of its own, so that its run log beside it holds only these runs
  // (the other tests run at the same time).
  fs::create_directory(dir.file("bin"));
  std::string exe = dir.file("bin/quorvane");
  testing::copy_quorvane(exe);
  auto run_quorvane = [&](const std::vector<std::string>& args) {
    return testing::run_program(exe, args);
  };
  for (const std::string kind : {"minimal", "delta"}) {
    std::string input = make_release(dir.file(kind), kind);
    auto text = run_quorvane({input, dir.file(kind + ".txt")});
    ASSERT_EQ(text.exit_code, 0) << text.out << text.err;
    // The minimal release in sha256 order, the delta in line order: the same two here.
    EXPECT_EQ(read_bytes(dir.file(kind + ".txt")), text_list({"A1MD5", "B2MD5"})) << kind;
    expect_log_lines_end_in_host_form(text.out);

    auto json = run_quorvane({input, dir.file(kind + ".json"), "sha1", "json"});
    ASSERT_EQ(json.exit_code, 0) << json.out << json.err;
    std::string doc = read_bytes(dir.file(kind + ".json"));
    std::string expected =
        "{\n    \"@odata.context\": \"http://github.com/VICSDATAMODEL/ProjectVic/DataModels/2.0.xml/"
        "Default/$metadata#Media\",\n    \"value\": [\n        {\n            \"MediaID\": 1,\n"
        "            \"Category\": 0,\n            \"SHA1\": \"A1SHA1\"\n        },\n        {\n"
        "            \"MediaID\": 2,\n            \"Category\": 0,\n            \"SHA1\": "
        "\"B2SHA1\"\n        }\n    ]\n}\n";
    std::string host;
    for (char c : expected) host += c == '\n' ? nl() : std::string(1, c);
    EXPECT_EQ(doc, host) << kind;
  }
}

TEST(HostFiles, PathsBeyondAsciiAndBeyond260CharactersWork) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 300) deep += "/folder_with_a_rather_long_name_0123456789";
  struct Case {
    std::string folder;
    std::string output_name;
  } cases[] = {
      {dir.file("Beweisstücke – Fall 7"), "Prüfliste_ÆØÅ_日本"},
      {deep, "hashes_in_a_deep_folder"},
  };
  for (const Case& c : cases) {
    for (const std::string kind : {"minimal", "delta"}) {
      std::string input = make_release(c.folder + "/" + kind, kind);
      std::string output = c.folder + "/" + kind + "/" + c.output_name;
      auto r = run_quorvane({input, output});
      ASSERT_EQ(r.exit_code, 0) << c.folder << " " << kind << "\n" << r.out << r.err;
      EXPECT_EQ(read_bytes(output + ".txt"), text_list({"A1MD5", "B2MD5"})) << c.folder;
      std::vector<std::string> msgs = testing::log_messages(r.out);
      EXPECT_EQ(msgs.back(), "Summary: {'mode': '" + std::string(kind == "delta" ? "delta" : "db") +
                                 (kind == "delta" ? "', 'encountered': 2, 'unique': 2}"
                                                  : "', 'exported': 2, 'view': 'DISTINCT_HASH'}"))
          << r.out;
      // The JSON list is written beside the output and moved over it: the long folder too.
      auto j = run_quorvane({input, output, "md5", "json"});
      ASSERT_EQ(j.exit_code, 0) << j.out << j.err;
      EXPECT_NE(read_bytes(output + ".json").find("\"MD5\": \"B2MD5\""), std::string::npos);
      // The input and the two lists: no temporary file left.
      EXPECT_EQ(testing::list_dir(c.folder + "/" + kind).size(), 3u);
    }
  }
}

TEST(HostFiles, AnExistingOutputIsReplacedAndTheInputIsNeverOverwritten) {
  TempDir dir;
  std::string input = make_release(dir.file("r"), "minimal");
  for (const std::string format : {"text", "json"}) {
    std::string output = dir.file("r/list." + std::string(format == "text" ? "txt" : "json"));
    testing::write_file(output, std::string(100000, 'x'));
    auto r = run_quorvane({input, output, "md5", format});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string written = testing::read_file(output);
    EXPECT_EQ(written.find("xxxx"), std::string::npos) << format;
    EXPECT_NE(written.find("B2MD5"), std::string::npos) << format;
  }
  // A delta whose name takes the text list's extension, named again as the output through
  // another spelling of its folder.
  std::string delta = dir.file("r/delta.txt");
  testing::write_file(delta, kDelta);
  std::string before = read_bytes(delta);
  std::string again = dir.file("r/../r/delta.txt");
  auto r = run_quorvane({delta, again, "md5", "text"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Refusing to write the output over the input file: " + again),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_bytes(delta), before);
}

}  // namespace
}  // namespace quorvane

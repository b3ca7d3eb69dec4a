// The window's form rules without a window: trimming, readiness, the output path and the
// request lines.
#include "gui/request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::TempDir;
using testing::write_file;

// One raw input with the result of both trimmers. A name loses only its outer blanks, while a path
// then loses its outer quotes too.
struct TrimCase {
  std::string in;
  std::string path;  // trim_path
  std::string name;  // trim_name
};

// The order is fixed and not repeated: for the quoted " /my data/rel.db " the quotes go last, so
// the blanks they enclosed remain in the path. Quotes need not balance, as two in front and one
// behind all come off.
TEST(TrimTest, BlanksThenQuotesComeOffBothEnds) {
  const TrimCase cases[] = {
      {"  \"/data/rel.db\"  ", "/data/rel.db", "\"/data/rel.db\""},
      {"\"\"/data/rel.db\"", "/data/rel.db", "\"\"/data/rel.db\""},
      {"\" /my data/rel.db \"", " /my data/rel.db ", "\" /my data/rel.db \""},  // inside stays
      {"\t/data/rel.db\r\n", "/data/rel.db", "/data/rel.db"},
      {"\xC2\xA0/data/rel.db\xE3\x80\x80", "/data/rel.db", "/data/rel.db"},  // U+00A0, U+3000
      {"\xE2\x80\x83x\xE2\x80\xA9", "x", "x"},                              // U+2003, U+2029
      {"   ", "", ""},
      {"\"\"\"\"", "", "\"\"\"\""},
      {"NSRL_Hashes", "NSRL_Hashes", "NSRL_Hashes"},
      // Not white space: a lone Latin-1 no-break byte, an over-long space, a zero-width space.
      {"x\xA0", "x\xA0", "x\xA0"},
      {"\xC0\xA0x", "\xC0\xA0x", "\xC0\xA0x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trim_path(c.in), c.path) << c.in;
    EXPECT_EQ(trim_name(c.in), c.name) << c.in;
  }
}

// A folder holding the files the readiness test looks at.
class ReadinessTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a test may delete or rewrite these files
  // without affecting another.
  void SetUp() override {
    for (const char* f : {"rel.db", "delta.sql", "UPPER.DB", "Mixed.Sql", "rel.sqlite", "noext",
                          "with space.db"}) {
      // The content is a single "x", not a database or SQL, so a ready result here rests on the
      // file's name and kind, not on what it holds.
      write_file(dir.file(f), "x");
    }
    // Carries an accepted extension on purpose, so only the check for a regular file can turn it
    // down.
    std::filesystem::create_directory(dir.file("folder.db"));
    std::filesystem::create_directory(dir.file("out"));
  }
  // Passes the three texts on untrimmed, as can_convert has to do the trimming itself. Hash,
  // format and dedup are fixed because these tests do not vary them.
  FormValues form(const std::string& input, const std::string& folder,
                  const std::string& name) const {
    return {input, folder, name, "md5", "text", true};
  }
  TempDir dir;
};

// Ready means the trimmed input is an existing file ending in .db or .sql in either case, the
// trimmed folder exists, and the name is not blank. Each failing row breaks one of these while the
// other fields stay good, so a wrong result points to its rule.
TEST_F(ReadinessTest, AllFourTests) {
  const std::string out = dir.file("out");
  struct Case {
    std::string input, folder, name;
    bool ready;
  };
  const Case cases[] = {
      {dir.file("rel.db"), out, "NSRL_Hashes", true},
      {dir.file("delta.sql"), out, "h", true},
      {dir.file("UPPER.DB"), out, "h", true},
      {dir.file("Mixed.Sql"), out, "h", true},
      {"  \"" + dir.file("with space.db") + "\"  ", "\"" + out + "\" ", " h ", true},
      {dir.file("rel.sqlite"), out, "h", false},       // an SQLite file, wrong name
      {dir.file("noext"), out, "h", false},
      {dir.file("folder.db"), out, "h", false},        // a folder is not an input file
      {dir.file("missing.db"), out, "h", false},
      {"", out, "h", false},
      {"\"\"", out, "h", false},
      {dir.file("rel.db"), dir.file("missing"), "h", false},
      {dir.file("rel.db"), dir.file("rel.db"), "h", false},  // a file is not a folder
      {dir.file("rel.db"), "", "h", false},
      {dir.file("rel.db"), out, "   ", false},
      {dir.file("rel.db"), out, "\xE3\x80\x80", false},
      {dir.file("rel.db"), out, "\"\"", true},  // the name keeps its quotes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(can_convert(form(c.input, c.folder, c.name)), c.ready)
        << "input=[" << c.input << "] folder=[" << c.folder << "] name=[" << c.name << "]";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));  // never creates the folder
}

TEST_F(ReadinessTest, AsksTheDiskOnEveryCall) {
  // The same form values are used for all three calls, so a changed answer can only come from the
  // disk.
  FormValues v = form(dir.file("rel.db"), dir.file("out"), "h");
  ASSERT_TRUE(can_convert(v));
  std::filesystem::remove(dir.file("rel.db"));
  EXPECT_FALSE(can_convert(v));
  write_file(dir.file("rel.db"), "back");
  EXPECT_TRUE(can_convert(v));
}

// The extension is added unless the name already ends in the one for the chosen format, ignoring
// case: "hashes.TXT" stays as it is for text, but "hashes.txt" for json becomes "hashes.txt.json".
// Folder and name are joined with a single slash, whether or not the folder ends in one.
TEST(TakeRequestTest, OutputPathFromFolderNameAndFormat) {
  struct Case {
    std::string folder, name, format, out_path;
  };
  const Case cases[] = {
      {"/out", "NSRL_Hashes", "text", "/out/NSRL_Hashes.txt"},
      {"/out", "NSRL_Hashes", "json", "/out/NSRL_Hashes.json"},
      {"/out/", "hashes.TXT", "text", "/out/hashes.TXT"},
      {"/out", "hashes.txt", "json", "/out/hashes.txt.json"},
      {"/out", "Hashes.Json", "json", "/out/Hashes.Json"},
      {" \"/out\" ", "  h  ", "text", "/out/h.txt"},
      {"/out", "sub/h", "text", "/out/sub/h.txt"},
      // An absolute name stays inside the chosen folder.
      {"/out", "/etc/h", "text", "/out/etc/h.txt"},
      {"/", "h", "text", "/h.txt"},
  };
  for (const Case& c : cases) {
    // The input is padded and quoted in every row, so the check on inp below also proves that
    // take_request trims it.
    FormValues v{"  \"/in/rel.db\" ", c.folder, c.name, "sha1", c.format, false};
    ConversionRequest r = take_request(v);
    EXPECT_EQ(r.out_path, c.out_path) << c.folder << " + " << c.name;
    EXPECT_EQ(r.inp, "/in/rel.db");
    EXPECT_EQ(r.hash_type, "sha1");
    EXPECT_EQ(r.out_fmt, c.format);
    EXPECT_FALSE(r.dedup);
  }
}

// The padding after each label makes up the difference: "Input:" has 6 characters and 2 spaces,
// "Output:" 7 and 1, "Hash:" 5 and 3, each coming to 8.
TEST(RequestLinesTest, ValuesStartInTheNinthColumn) {
  ConversionRequest r{"/in/rel.db", "/out/h.json", "sha1", "json", true};
  std::vector<std::string> expected = {
      "",
      "Input:  /in/rel.db",
      "Output: /out/h.json",
      "Hash:   sha1 | Format: json | Dedup (Full DB): True",
      "",
      "Starting conversion...",
  };
  EXPECT_EQ(request_lines(r), expected);
  r.dedup = false;
  // Index 3 is the hash line, because the list opens with an empty line.
  EXPECT_EQ(request_lines(r)[3], "Hash:   sha1 | Format: json | Dedup (Full DB): False");
  std::vector<std::string> lines = request_lines(r);
  // Only these lines have a label and a value; the others are blank or plain text.
  for (int i : {1, 2, 3}) {
    const std::string& line = lines[i];
    // The search starts just past the first colon, so the later colons on the hash line do not
    // matter. The position counts from zero, so 8 is the ninth column.
    EXPECT_EQ(line.find_first_not_of(' ', line.find(':') + 1), 8u) << line;
  }
}

TEST(RequestTextsTest, PromptsAndLabel) {
  EXPECT_EQ(overwrite_question("/out/h.txt"), "Output file already exists:\n\n/out/h.txt\n\nOverwrite?");
  EXPECT_STREQ(extension_label("json"), ".json");
  EXPECT_STREQ(extension_label("text"), ".txt");
  // An empty format falls back to the text extension.
  EXPECT_STREQ(extension_label(""), ".txt");
}

// Anything that occupies the output path counts, not just a regular file.
TEST(OutputExistsTest, FilesFoldersAndDanglingLinks) {
  TempDir dir;
  write_file(dir.file("f.txt"), "x");
  std::filesystem::create_directory(dir.file("d.txt"));
  // The target is never created. A check that follows links, as std::filesystem::exists does,
  // would report false here, so output_exists has to notice the link itself.
  std::filesystem::create_symlink(dir.file("gone"), dir.file("link.txt"));
  EXPECT_TRUE(output_exists(dir.file("f.txt")));
  EXPECT_TRUE(output_exists(dir.file("d.txt")));
  EXPECT_TRUE(output_exists(dir.file("link.txt")));
  EXPECT_FALSE(output_exists(dir.file("none.txt")));
}

}  // namespace
}  // namespace quorvane

// The output file: what reaches the file is exactly what was appended, whatever the sizes of
// the pieces and of the whole; a list cut short keeps whole lines.
#include "output/output_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr size_t kBuf = OutputFile::kBufferSize;

// Text of `n` bytes that shows where each byte came from.
std::string pattern(size_t n, size_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

TEST(OutputFile, WritesExactlyWhatWasAppendedWhateverTheSizes) {
  struct Case {
    const char* name;
    std::vector<size_t> pieces;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"one byte", {1}},
      {"just under a page", {4095}},
      {"one page", {4096}},
      {"one buffer", {kBuf}},
      {"one buffer and a byte", {kBuf, 1}},
      {"lines over several buffers", std::vector<size_t>(100000, 33)},
      {"a piece larger than the buffer", {12345, 2 * kBuf + 17, 5}},
      {"buffers then a page", {3 * kBuf, 4096}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("out.txt");
    std::string expected;
    OutputFile out = OutputFile::create(platform::Env::system(), path, StopToken());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      std::string piece = pattern(c.pieces[i], i);
      out.append(piece);
      expected += piece;
    }
    out.close();
    EXPECT_EQ(read_file(path), expected);
  }
}

TEST(OutputFile, PutAndAppendMixedAcrossBufferEnds) {
  TempDir dir;
  std::string path = dir.file("mixed.txt");
  std::string expected;
  OutputFile out = OutputFile::create(platform::Env::system(), path, StopToken());
  for (size_t i = 0; expected.size() < 2 * kBuf + 999; ++i) {
    std::string piece = pattern(i % 61, i);
    out.append(piece);
    out.put('\n');
    expected += piece;
    expected += '\n';
  }
  out.close();
  EXPECT_EQ(read_file(path), expected);
}

TEST(OutputFile, ListCutShortKeepsWholeLines) {
  TempDir dir;
  std::string path = dir.file("cut.txt");
  std::string line = "0123456789ABCDEF0123456789ABCDEF\n";
  std::string all;
  OutputFile out = OutputFile::create(platform::Env::system(), path, StopToken());
  while (all.size() < 2 * kBuf + 100) {
    out.append(line);
    all += line;
  }
  out.append("0123");  // a line under way
  out.abandon_at_line_end();
  // Two full buffers reached the file, each ending inside a line; the file is cut back to
  // the last line end among them.
  std::string got = read_file(path);
  size_t keep = all.substr(0, 2 * kBuf).rfind('\n') + 1;
  EXPECT_EQ(got, all.substr(0, keep));
}

}  // namespace
}  // namespace quorvane

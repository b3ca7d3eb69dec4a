// Output faults, end to end on the built executable: a full device, a missing or read-only
// output folder, an output path that is a folder, outputs reached through links, and names
// that Windows keeps for its devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

enum class Input { Minimal, FullDedup, Delta };

struct OutputCase {
  const char* name;
  Input input;
  const char* format;  // "text" or "json"
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<OutputCase>& info) {
  return info.param.name;
}

const std::vector<OutputCase>& every_input_and_format() {
  static const std::vector<OutputCase> cases = {
      {"MinimalText", Input::Minimal, "text"}, {"MinimalJson", Input::Minimal, "json"},
      {"FullDedupText", Input::FullDedup, "text"}, {"FullDedupJson", Input::FullDedup, "json"},
      {"DeltaText", Input::Delta, "text"},     {"DeltaJson", Input::Delta, "json"},
  };
  return cases;
}

class OutputFaults : public ::testing::TestWithParam<OutputCase> {
 protected:
  // 20,000 hashes: 660 kB of text, more than the small file systems below can hold.
  static constexpr int kRows = 20000;

  // The release of the case, in the temp folder; the command-line arguments to convert it to
  // `output` (relative to the temp folder, which is the working folder of the run).
  std::vector<std::string> args(const std::string& output) {
    const OutputCase& c = GetParam();
    std::string input;
    switch (c.input) {
      case Input::Minimal:
        input = dir_.file("RDS_minimal.db");
        make_minimal_release(input, kRows);
        break;
      case Input::FullDedup:
        input = dir_.file("RDS_full.db");
        make_full_release(input, kRows);
        break;
      case Input::Delta:
        input = dir_.file("RDS_minimal_delta.sql");
        make_delta_release(input, kRows);
        break;
    }
    std::vector<std::string> a = {input, output, "md5", c.format};
    if (c.input == Input::FullDedup) a.push_back("--dedup");
    input_ = input;
    return a;
  }
  // The complete text list of the case's release.
  std::string complete_list() {
    return GetParam().input == Input::FullDedup
               ? reference_list(input_, "SELECT DISTINCT md5 FROM FILE;")
               : md5_list(kRows);
  }
  bool json() const { return std::string(GetParam().format) == "json"; }
  std::string ext() const { return json() ? ".json" : ".txt"; }

  TempDir dir_;
  std::string input_;
};

// A write that fails names the output path as given, in both formats (the JSON document is
// written to a hidden temporary file beside it, which the message does not name).
bool is_no_space_message(const std::string& error, const std::string& out, bool) {
  return error == "[Errno 28] No space left on device: '" + out + "'";
}

TEST_P(OutputFaults, FullFileSystemFailsWithTheSystemsMessageAndLeavesNoTempFile) {
  fs::create_directory(dir_.file("small"));
  TmpfsMount small(dir_.file("small"), "256k");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  std::string out = "small/out" + ext();
  BoundedRun run = run_bounded(args(out), dir_.path());
  std::string error = unexpected_error(run.r);
  EXPECT_TRUE(is_no_space_message(error, out, json())) << error;
  expect_failed_cleanly(run, error, dir_.file("small"), dir_.file(out), json());
  // The meter had started: the failure ended it, without its completion entry.
  for (const std::string& m : log_messages(run.r.out)) {
    EXPECT_EQ(m.rfind("Processing complete", 0), std::string::npos) << m;
  }
  // A text list keeps the lines written before the failure, whole: the disk filled up in the
  // middle of one, and no part of a hash may stand at its end. The log says it is partial.
  if (!json()) {
    std::string text = read_file(dir_.file(out));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the list ends in the middle of a line";
    EXPECT_EQ(complete_list().compare(0, text.size(), text), 0);
    expect_partial_list_logged(run.r, "Failed", out, dir_.file(out));
  } else {
    // Nothing was there before: nothing is left that could pass for the list.
    EXPECT_EQ(list_dir(dir_.file("small")), std::vector<std::string>{});
  }
}

TEST_P(OutputFaults, MissingOutputFolder) {
  std::string out = "no/such/folder/out" + ext();
  BoundedRun run = run_bounded(args(out), dir_.path());
  expect_failed_cleanly(run, "[Errno 2] No such file or directory: '" + out + "'", dir_.path(),
                        dir_.file(out), json());
}

TEST_P(OutputFaults, OutputPathIsAFolder) {
  std::string out = "taken" + ext();
  fs::create_directory(dir_.file(out));
  BoundedRun run = run_bounded(args(out), dir_.path());
  expect_failed_cleanly(run, "[Errno 21] Is a directory: '" + out + "'", dir_.path(),
                        dir_.file(out), false);
  EXPECT_TRUE(fs::is_directory(dir_.file(out)));
  EXPECT_EQ(list_dir(dir_.file(out)), std::vector<std::string>{});
}

// Root ignores permission bits, so a read-only file system stands for an unwritable folder.
TEST_P(OutputFaults, ReadOnlyOutputFolderKeepsAnExistingOutput) {
  SKIP_ON_WINDOWS_BUILD(
      "read-only storage is a tmpfs mounted read-only, which wine reports as access denied");
  fs::create_directory(dir_.file("ro"));
  TmpfsMount ro(dir_.file("ro"), "1m");
  if (!ro.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << ro.error();
  std::string out = "ro/out" + ext();
  write_file(dir_.file(out), "previous list\n");
  if (!ro.remount_read_only()) GTEST_SKIP() << "cannot remount read-only";
  BoundedRun run = run_bounded(args(out), dir_.path());
  expect_failed_cleanly(run, "[Errno 30] Read-only file system: '" + out + "'", dir_.file("ro"),
                        dir_.file(out), false);
  EXPECT_EQ(read_file(dir_.file(out)), "previous list\n");
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFaults, ::testing::ValuesIn(every_input_and_format()),
                         case_name);

// /dev/full fails every write with ENOSPC. The extension rule keeps the program from naming it
// directly ("/dev/full" becomes "/dev/full.txt"), so the output is a link to it.
class DeviceFull : public ::testing::TestWithParam<OutputCase> {};

TEST_P(DeviceFull, EveryWriteFailingFailsTheConversion) {
  TempDir dir;
  const OutputCase& c = GetParam();
  std::string input;
  if (c.input == Input::Delta) {
    input = dir.file("d.sql");
    make_delta_release(input, 50000);
  } else {
    input = dir.file("m.db");
    make_minimal_release(input, 50000);
  }
  std::string out = std::string("full.") + (std::string(c.format) == "json" ? "json" : "txt");
  fs::create_symlink("/dev/full", dir.file(out));
  // TempDir's clean-up adds permissions through links: the link must go first, whatever
  // happens, so that /dev/full keeps its mode.
  struct RemoveLink {
    std::string path;
    ~RemoveLink() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remove_link{dir.file(out)};
  BoundedRun run = run_bounded({input, out, "md5", c.format}, dir.path());
  expect_failed_cleanly(run, "[Errno 28] No space left on device: '" + out + "'", dir.path(),
                        "", false);
  // The device is still the device, and nothing took its place at the link.
  EXPECT_TRUE(fs::is_symlink(dir.file(out)));
  struct stat st;
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(temp_files("/dev"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Outputs, DeviceFull,
                         ::testing::Values(OutputCase{"DatabaseText", Input::Minimal, "text"},
                                           OutputCase{"DeltaText", Input::Delta, "text"},
                                           OutputCase{"DatabaseJson", Input::Minimal, "json"},
                                           OutputCase{"DeltaJson", Input::Delta, "json"}),
                         case_name);

struct DeviceNameCase {
  const char* name;
  const char* output;  // as typed on the command line
  const char* format;
  const char* file;    // the output with its extension: the file made on Linux, relative
};

void PrintTo(const DeviceNameCase& c, std::ostream* os) { *os << c.name; }

class DeviceNameOutputs : public ::testing::TestWithParam<DeviceNameCase> {};

// On Windows such a name opens the device: the null device swallows the list and the run
// reports success, the console or a port takes it or waits. The request is refused before
// anything is read or written. On Linux these are ordinary names and the list is written.
TEST_P(DeviceNameOutputs, AreRefusedOnWindowsAndOrdinaryFilesOnLinux) {
  const DeviceNameCase& c = GetParam();
  bool json = std::string(c.format) == "json";
  TempDir dir;
  make_minimal_release(dir.file("m.db"), 100);
  fs::create_directory(dir.file("sub"));
  BoundedRun run = run_bounded({dir.file("m.db"), c.output, "md5", c.format}, dir.path());
  std::string file = dir.file(c.file);
  if (testing_windows_build()) {
    std::string name = fs::path(c.file).filename().string();
    expect_failed_cleanly(
        run,
        "Output file name " + name + " is a reserved device name on Windows: choose another name.",
        dir.path(), file, json);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"m.db", "sub"}));
    EXPECT_EQ(list_dir(dir.file("sub")), std::vector<std::string>{});
    return;
  }
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
  std::string written = read_file(file);
  if (json) {
    EXPECT_NE(written.find("\"MediaID\": 100,"), std::string::npos) << written.size();
  } else {
    EXPECT_EQ(written, md5_list(100));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DeviceNameOutputs,
    ::testing::Values(DeviceNameCase{"Nul", "NUL", "text", "NUL.txt"},
                      DeviceNameCase{"NulJson", "nul.json", "json", "nul.json"},
                      DeviceNameCase{"Con", "CON", "text", "CON.txt"},
                      DeviceNameCase{"Prn", "prn", "json", "prn.json"},
                      DeviceNameCase{"AuxTxt", "aux.txt", "text", "aux.txt"},
                      DeviceNameCase{"Com1", "Com1", "json", "Com1.json"},
                      DeviceNameCase{"Lpt9Txt", "lpt9.txt", "text", "lpt9.txt"},
                      DeviceNameCase{"ComSuperscriptOne", "COM\xC2\xB9.txt", "text",
                                     "COM\xC2\xB9.txt"},
                      DeviceNameCase{"TrailingDot", "NUL.", "text", "NUL..txt"},
                      DeviceNameCase{"TrailingSpace", "nul ", "text", "nul .txt"},
                      DeviceNameCase{"InAFolder", "sub/AUX.txt", "text", "sub/AUX.txt"},
                      DeviceNameCase{"InAFolderJson", "sub/con.json", "json", "sub/con.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output name that is a link to a file elsewhere (a list kept on another volume) is
// written where the link points, in both formats; the link stays a link.
TEST(LinkedOutput, BothFormatsWriteThroughTheLink) {
  SKIP_ON_WINDOWS_BUILD(
      "wine shows a symbolic link of the Linux file system as the file it points to");
  TempDir dir;
  make_minimal_release(dir.file("m.db"), 100);
  fs::create_directory(dir.file("store"));
  for (std::string format : {"text", "json"}) {
    std::string ext = format == "json" ? ".json" : ".txt";
    std::string target = dir.file("store/list" + ext);
    write_file(target, "old\n");
    fs::create_symlink(target, dir.file("out" + ext));
    BoundedRun run = run_bounded({dir.file("m.db"), "out" + ext, "md5", format}, dir.path());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.r.exit_code, 0) << run.r.out;
    EXPECT_TRUE(fs::is_symlink(dir.file("out" + ext))) << format;
    std::string written = read_file(target);
    if (format == "text") {
      EXPECT_EQ(written, md5_list(100));
    } else {
      EXPECT_NE(written.find("\"MD5\": \"00000000000000000000000000000064\""), std::string::npos)
          << written.substr(0, 200);
    }
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(temp_files(dir.file("store")), std::vector<std::string>{});
  }
}

// The longest name the file system allows (255 bytes) is a valid output in both formats,
// although the JSON document's temporary file beside it cannot carry the whole name.
TEST(LongOutputName, LongestFileNameIsWrittenInBothFormats) {
  TempDir dir;
  make_minimal_release(dir.file("m.db"), 100);
  for (std::string format : {"text", "json"}) {
    std::string ext = format == "json" ? ".json" : ".txt";
    std::string name = std::string(255 - ext.size() - 2, 'n') + "\xc3\xa9" + ext;  // ends in "é"
    ASSERT_EQ(name.size(), 255u);
    BoundedRun run = run_bounded({dir.file("m.db"), name, "md5", format}, dir.path());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.r.exit_code, 0) << run.r.out;
    std::string written = read_file(dir.file(name));
    if (format == "text") {
      EXPECT_EQ(written, md5_list(100));
    } else {
      EXPECT_NE(written.find("\"MediaID\": 100,"), std::string::npos) << written.size();
    }
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorvane::testing

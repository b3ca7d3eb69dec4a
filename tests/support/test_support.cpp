// Test helpers: temp folders, fixture databases, file reads, log entries (run_program.cpp
// starts the programs under test).
#include "tests/support/test_support.h"

#include <sqlite3.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

namespace fs = std::filesystem;

// Gives the tests scratch folders, fixture databases, file access and parsed console logs, and
// hides the differences between a Linux and a Windows program under test. testing_windows_build()
// is the switch: unless it is true, shown_path() and unix_lines() return their input unchanged.
// read_file() is read_bytes() passed through unix_lines(), so only the latter shows the bytes on
// disk. log_messages() and log_levels() share one parser, each_entry(), so the same index in both
// results means the same entry.
TempDir::TempDir() {
#if defined(_WIN32)
  // No mkdtemp: a random name, taken by whichever create_directory makes it.
  std::random_device seed;
  std::mt19937_64 rng(seed());
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("no new folder in " + base.string());
    fs::path p = base / ("quorvane-test-" + std::to_string(rng() % 1000000000));
    // create_directory returns false for a folder that already exists, so a name in use leaves
    // path_ empty and the loop draws another.
    if (fs::create_directory(p)) path_ = p.string();
  }
#else
  std::string tmpl = (fs::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer with its
  // own terminator.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
#endif
}

TempDir::~TempDir() {
  // Errors go to ec because a destructor must not throw; whatever cannot be removed stays behind.
  std::error_code ec;
  // Undo permission changes tests made, so everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Never through a link: a test's link to /dev/full must not change the device.
    if (it->is_symlink(ec)) continue;
    // Done before the iterator moves on, so a folder that a test made unreadable can be opened
    // when the walk descends into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
#if defined(_WIN32)
  // A file still open (the run log of a test) cannot go at once on Windows, and remove_all
  // keeps meeting it; each entry is tried once instead, the deepest first.
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  // The walk lists a folder before its contents, so the reverse order empties each folder before
  // trying to remove it.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) fs::remove(*e, ec);
  fs::remove(path_, ec);
#else
  fs::remove_all(path_, ec);
#endif
}

std::string quorvane_exe() {
  const char* exe = std::getenv("QUORVANE_TEST_EXE");
  // A variable set to the empty string counts as unset.
  return exe && *exe ? exe : QUORVANE_EXE;
}

void copy_quorvane(const std::string& dest) {
  fs::copy_file(quorvane_exe(), dest, fs::copy_options::overwrite_existing);
  if (testing_windows_build()) {
    fs::path exe = fs::path(quorvane_exe()).parent_path() / "quorvane.exe";
    fs::copy_file(exe, fs::path(dest).parent_path() / "quorvane.exe",
                  fs::copy_options::overwrite_existing);
  }
}

bool testing_windows_build() {
#if defined(_WIN32)
  return true;
#else
  const char* v = std::getenv("QUORVANE_TEST_WINDOWS");
  return v && std::string_view(v) == "1";
#endif
}

std::string no_address_space_limit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  if (testing_windows_build()) {
    return "an address-space limit (prlimit) is a Linux setting, and wine alone needs more";
  }
  if (!file_exists("/usr/bin/prlimit")) return "no /usr/bin/prlimit";
  return "";
}

bool running_under_wine() {
#if defined(_WIN32)
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not, so finding it is the test.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

void set_environment(const std::string& name, const char* value) {
#if defined(_WIN32)
  // _putenv_s removes a variable given an empty value, so here "" and nullptr do the same; setenv
  // below keeps an empty variable.
  _putenv_s(name.c_str(), value ? value : "");
#else
  if (value) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

std::string shown_path(const std::string& path) {
  // A relative path is returned as it is; "/tmp/a" becomes "Z:\tmp\a".
  if (!testing_windows_build() || path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string unix_lines(std::string s) {
  if (!testing_windows_build()) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\r\nb" becomes "a\r\nb", and a lone CR
    // stays.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

void make_database(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    throw std::runtime_error("cannot create " + path);
  }
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // Copied before sqlite3_free() releases the text that err points to.
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    sqlite3_close(db);
    throw std::runtime_error("fixture SQL failed: " + msg);
  }
  sqlite3_close(db);
}

std::string minimal_schema_sql() {
  return read_file(std::string(QUORVANE_SOURCE_DIR) + "/tests/support/minimal.schema.sql");
}
std::string full_schema_sql() {
  return read_file(std::string(QUORVANE_SOURCE_DIR) + "/tests/support/full.schema.sql");
}

std::string read_bytes(const std::string& path) {
  // Binary mode keeps the C++ library on Windows from turning CR LF into LF itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_file(const std::string& path) { return unix_lines(read_bytes(path)); }

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // With an error code, a path that cannot be examined counts as absent instead of throwing.
  return fs::exists(path, ec);
}

namespace {
const std::regex& entry_re() {
  static const std::regex re(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \| (INFO|WARNING|ERROR) \| (.*)$)");
  return re;
}
// Calls f(level, message) once per entry. An entry is complete only when the next header line or
// the end of the text arrives, so f runs one header late; lines before the first header are
// dropped.
template <class F>
void each_entry(const std::string& console, F f) {
  std::istringstream in(console);
  std::string line;
  std::string level, msg;
  bool have = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry_re())) {
      if (have) f(level, msg);
      level = m[1];
      msg = m[2];
      have = true;
    } else if (have) {
      msg += "\n" + line;
    }
  }
  // No header follows the last entry, so it is handed over here.
  if (have) f(level, msg);
}
}  // namespace

std::vector<std::string> log_messages(const std::string& console) {
  std::vector<std::string> v;
  each_entry(console, [&](const std::string&, const std::string& m) { v.push_back(m); });
  return v;
}

std::vector<std::string> log_levels(const std::string& console) {
  std::vector<std::string> v;
  each_entry(console, [&](const std::string& l, const std::string&) { v.push_back(l); });
  return v;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list.
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvane::testing

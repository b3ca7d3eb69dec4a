// Watched child processes, test mounts and the shared failure checks.
#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorvane::testing {

BoundedRun run_bounded(const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds within, const std::string& exe) {
  Child child(exe, args, cwd);
  BoundedRun b;
  b.r = child.finish(within, &b.ended);
  return b;
}

TmpfsMount::TmpfsMount(const std::string& dir, const std::string& size)
    : dir_(dir), size_(size) {
  // The mode leaves the root of the mount writable by its owner alone, where a tmpfs is writable
  // by everyone by default.
  std::string opts = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0) {
    mounted_ = true;
  } else {
    // Kept as text at once: a later call may change errno.
    error_ = std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  // A lazy unmount succeeds even while a process still holds a file open there, where a plain one
  // would fail as busy and leave the mount behind.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool TmpfsMount::remount_read_only() {
  std::string opts = "size=" + size_;
  // A remount replaces the mount's flags, so nosuid and nodev are given again to keep them. It is
  // refused while a file there is open for writing.
  return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs",
                             MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, opts.c_str()) == 0;
}

bool running_as_root() { return ::geteuid() == 0; }

void give_to_runner(const std::string& path) {
  // lchown changes a symbolic link itself, not its target. Without root nothing is changed, as the
  // program then runs as the current user.
  if (running_as_root() && ::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) {
    throw std::runtime_error("cannot chown " + path);
  }
}

std::string install_for_runner(const TempDir& dir) {
  // The runner must be able to pass through this folder to reach its files. Under root only "bin"
  // below is handed over, so the runner cannot create files directly in the scratch folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::string bin = dir.file("bin");
  std::filesystem::create_directories(bin);
  give_to_runner(bin);
  std::string exe = bin + "/quorvane";
  std::filesystem::copy_file(quorvane_exe(), exe,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  return exe;
}

std::vector<std::string> runner_command(const std::string& exe,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> cmd;
  if (running_as_root()) {
    // Clearing the groups matters as much as the ids: root's supplementary groups could still open
    // files to the runner. setpriv then replaces itself with the program, so the deadline acts on
    // the program and not on a wrapper.
    cmd = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUnprivilegedId),
           "--regid=" + std::to_string(kUnprivilegedId), "--clear-groups", exe};
  } else {
    cmd = {exe};
  }
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

BoundedRun run_as_runner(const std::string& exe, const std::vector<std::string>& args,
                         const std::string& cwd, std::chrono::milliseconds within) {
  std::vector<std::string> cmd = runner_command(exe, args);
  // Under root cmd[0] is setpriv and `exe` travels among its arguments; otherwise cmd[0] is `exe`
  // itself.
  return run_bounded(std::vector<std::string>(cmd.begin() + 1, cmd.end()), cwd, within, cmd[0]);
}

void fill_file_system(const std::string& dir) {
  std::string path = dir + "/filler";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // A whole block can be refused while a few bytes still fit, so single bytes take up the rest.
  // The filler stays in place to keep the space used.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir)) {
    // The length test comes first because size() - 5 would wrap round for a shorter name.
    // ".out.json.part" matches; "out.part" and a bare ".part" do not.
    if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0) {
      found.push_back(name);
    }
  }
  return found;
}

std::string unexpected_error(const RunResult& r) {
  for (const std::string& m : log_messages(r.out)) {
    // 18 is the length of the prefix, so only the message is returned. The "Unexpected error
    // details" entry has no colon there and does not match.
    if (m.rfind("Unexpected error: ", 0) == 0) return m.substr(18);
  }
  return "";
}

void expect_failed_cleanly(const BoundedRun& run, const std::string& message,
                           const std::string& folder, const std::string& output, bool json) {
  ASSERT_TRUE(run.ended) << "still running after the hang guard\n" << run.r.out;
  EXPECT_EQ(run.r.exit_code, 1) << run.r.out << run.r.err;
  EXPECT_EQ(unexpected_error(run.r), message) << run.r.out;
  std::vector<std::string> msgs = log_messages(run.r.out);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().rfind("Unexpected error details\n", 0), 0u) << msgs.back();
  for (const std::string& m : msgs) {
    EXPECT_EQ(m.rfind("Summary: ", 0), std::string::npos) << "a failed run logged a summary";
  }
  EXPECT_EQ(temp_files(folder), std::vector<std::string>{}) << folder;
  if (json && file_exists(output)) {
    std::error_code ec;
    // If the size cannot be read, this overload returns the largest value instead of throwing, so
    // the check fails.
    EXPECT_EQ(std::filesystem::file_size(output, ec), 0u) << "partial JSON at " << output;
  }
}

void expect_partial_list_logged(const RunResult& r, const std::string& word,
                                const std::string& shown, const std::string& file) {
  std::string text = read_file(file);
  // Counts line ends, so an unfinished last line is left out: "a\nb\nc" gives 2.
  std::string entry = word + ": " + shown + " holds a partial list of " +
                      std::to_string(std::count(text.begin(), text.end(), '\n')) + " hashes";
  std::vector<std::string> msgs = log_messages(r.out);
  std::vector<std::string> levels = log_levels(r.out);
  ASSERT_EQ(msgs.size(), levels.size());
  int found = 0;
  for (size_t i = 0; i < msgs.size(); ++i) {
    // Matching the loose phrase catches an entry with a wrong count or path, which the whole text
    // would pass over.
    if (msgs[i].find("partial list") == std::string::npos) continue;
    ++found;
    EXPECT_EQ(msgs[i], entry);
    EXPECT_EQ(levels[i], "WARNING") << msgs[i];
  }
  EXPECT_EQ(found, 1) << "expected once: " << entry << "\n" << r.out;
}

std::string reference_list(const std::string& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::string uri = "file:" + db + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    // A failed open can still hand back a connection that must be closed; closing null does
    // nothing.
    sqlite3_close(conn);
    throw std::runtime_error("cannot open " + db);
  }
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      // The length is asked for after the text, so it measures the UTF-8 form. A NULL value still
      // adds an empty line.
      if (t) out.append(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 0));
      out += '\n';
    }
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return out;
}

}  // namespace quorvane::testing

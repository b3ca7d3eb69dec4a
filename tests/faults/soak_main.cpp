// quorvane_soak: many conversions in one process, the way the window runs them one after the
// other, checking after each that the process holds no more file descriptors, threads or
// anonymous memory than after the first few.
//
//   quorvane_soak [--runs N] [--rows N] [--work DIR] [--rss-slack-kib K]
//
// The mix, in turn: minimal and full release databases (with and without de-duplication),
// minimal and full-shaped deltas, text and JSON, md5 and sha1, plus the failure paths a long
// unattended session meets: a damaged database, a missing output folder, and a conversion
// stopped half-way (as the window's close does). Every successful output is compared with
// the first output of its kind; no temporary JSON file may be left behind.
// Exit code 0 when every check held, 1 otherwise. bench/soak runs it.
#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/stop.h"
#include "convert/convert.h"
#include "report/run_log.h"
#include "tests/faults/release_fixtures.h"
#include "tests/support/capture_log.h"
#include "tests/support/test_support.h"

namespace quorvane::soak {
namespace {

namespace fs = std::filesystem;

struct Options {
  int runs = 200;
  int rows = 20000;
  std::string work;
  long rss_slack_kib = 2048;  // RssAnon settles within 1 MiB of its warm-up level
};

// Counts what the console would show, so a soak of thousands of entries stays quiet.
class CountingDestination : public TextDestination {
 public:
  bool write(std::string_view) override {
    ++entries;
    return true;
  }
  long entries = 0;
};

size_t count_entries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

long rss_anon_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

struct Sample {
  size_t fds = 0;
  size_t threads = 0;
  long rss_kib = 0;
};

Sample sample() {
  // Counted after the directory stream of the fd listing itself is closed again.
  return Sample{count_entries("/proc/self/fd") - 1, count_entries("/proc/self/task"),
                rss_anon_kib()};
}

struct Job {
  std::string name;
  std::string input;
  std::string hash_type;
  std::string format;
  bool dedup = false;
  enum Expect { kSuccess, kFailure, kStopped } expect = kSuccess;
};

bool temp_left(const std::string& dir) {
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name[0] == '.' && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
      return true;
    }
  }
  return false;
}

int run(const Options& opt) {
  fs::create_directories(opt.work);
  std::string data = opt.work + "/data", out_dir = opt.work + "/out";
  fs::remove_all(data);
  fs::remove_all(out_dir);
  fs::create_directories(data);
  fs::create_directories(out_dir);

  testing::make_minimal_release(data + "/RDS_minimal.db", opt.rows);
  testing::make_full_release(data + "/RDS_full.db", opt.rows);
  testing::make_delta_release(data + "/RDS_minimal_delta.sql", opt.rows);
  testing::make_compact_delta_release(data + "/RDS_compact_delta.sql", opt.rows);
  testing::make_slow_release(data + "/RDS_slow.db", false);
  testing::make_minimal_release(data + "/RDS_damaged.db", 5000);
  fs::resize_file(data + "/RDS_damaged.db", fs::file_size(data + "/RDS_damaged.db") / 2);

  std::vector<Job> jobs = {
      {"minimal-text-md5", data + "/RDS_minimal.db", "md5", "text"},
      {"minimal-json-sha1", data + "/RDS_minimal.db", "sha1", "json"},
      {"full-text-md5", data + "/RDS_full.db", "md5", "text"},
      {"full-dedup-json-md5", data + "/RDS_full.db", "md5", "json", true},
      {"full-dedup-text-sha1", data + "/RDS_full.db", "sha1", "text", true},
      {"delta-text-md5", data + "/RDS_minimal_delta.sql", "md5", "text"},
      {"delta-json-md5", data + "/RDS_minimal_delta.sql", "md5", "json"},
      {"compact-delta-json-md5", data + "/RDS_compact_delta.sql", "md5", "json"},
      {"damaged-db", data + "/RDS_damaged.db", "md5", "json", false, Job::kFailure},
      {"missing-output-folder", data + "/RDS_minimal.db", "md5", "json", false, Job::kFailure},
      {"stopped-half-way", data + "/RDS_slow.db", "md5", "json", false, Job::kStopped},
  };

  setup_logger_in(opt.work);
  CountingDestination console;
  set_console_stream(&console);

  std::map<std::string, std::string> first_output;
  std::vector<Sample> samples;
  int problems = 0;
  auto problem = [&](int i, const std::string& what) {
    ++problems;
    fmt::print(stderr, "run {}: {}\n", i, what);
  };
  auto started = std::chrono::steady_clock::now();

  for (int i = 0; i < opt.runs; ++i) {
    const Job& job = jobs[static_cast<size_t>(i) % jobs.size()];
    std::string out = out_dir + "/" + job.name + (job.format == "json" ? ".json" : ".txt");
    if (job.name == "missing-output-folder") out = out_dir + "/missing/list.json";
    StopSource stop;
    RunContext run;
    run.stop = stop.token();
    std::thread stopper;
    if (job.expect == Job::kStopped) {
      stopper = std::thread([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request();
      });
    }
    Job::Expect got = Job::kSuccess;
    std::string error;
    try {
      convert_nsrl(job.input, out, job.hash_type, job.format, job.dedup, run);
    } catch (const std::exception& e) {
      got = stop.signal() != 0 ? Job::kStopped : Job::kFailure;
      error = e.what();
    }
    if (stopper.joinable()) stopper.join();

    if (got != job.expect) problem(i, fmt::format("{}: unexpected outcome ({})", job.name, error));
    if (temp_left(out_dir)) problem(i, job.name + ": a temporary JSON file was left behind");
    if (got == Job::kSuccess) {
      std::string text = testing::read_file(out);
      auto [it, first] = first_output.emplace(job.name, text);
      if (!first && it->second != text) problem(i, job.name + ": output differs from run 1");
      if (text.empty()) problem(i, job.name + ": empty output");
    }
    samples.push_back(sample());
  }

  // The first round of every kind warms caches and the allocator; growth is measured after.
  size_t warm = std::min(samples.size(), jobs.size() * 2);
  Sample base{0, 0, 0};
  for (size_t i = 0; i < warm; ++i) {
    base.fds = std::max(base.fds, samples[i].fds);
    base.threads = std::max(base.threads, samples[i].threads);
    base.rss_kib = std::max(base.rss_kib, samples[i].rss_kib);
  }
  Sample peak = base;
  for (size_t i = warm; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    int run_no = static_cast<int>(i);
    if (s.fds > base.fds) {
      problem(run_no, fmt::format("{} fds, {} after warm-up", s.fds, base.fds));
    }
    if (s.threads > base.threads) {
      problem(run_no, fmt::format("{} threads, {} after warm-up", s.threads, base.threads));
    }
    if (s.rss_kib > base.rss_kib + opt.rss_slack_kib) {
      problem(run_no, fmt::format("RssAnon {} KiB, {} KiB after warm-up", s.rss_kib, base.rss_kib));
    }
    peak.fds = std::max(peak.fds, s.fds);
    peak.threads = std::max(peak.threads, s.threads);
    peak.rss_kib = std::max(peak.rss_kib, s.rss_kib);
  }
  set_console_stream(nullptr);

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print("quorvane_soak: {} conversions of {} kinds in {:.1f} s, {} log entries\n", opt.runs,
             jobs.size(), seconds, console.entries);
  fmt::print("  after warm-up ({} runs): {} fds, {} threads, RssAnon {} KiB\n", warm, base.fds,
             base.threads, base.rss_kib);
  fmt::print("  peak afterwards:        {} fds, {} threads, RssAnon {} KiB (slack {} KiB)\n",
             peak.fds, peak.threads, peak.rss_kib, opt.rss_slack_kib);
  fmt::print("  {}\n", problems == 0 ? "no growth, no leftovers, outputs stable"
                                     : fmt::format("{} problems", problems));
  return problems == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quorvane::soak

int main(int argc, char** argv) {
  quorvane::soak::Options opt;
  opt.work = (std::filesystem::temp_directory_path() / "quorvane-soak").string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fmt::print(stderr, "quorvane_soak: {} needs a value\n", a);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--runs") {
      opt.runs = std::stoi(value());
    } else if (a == "--rows") {
      opt.rows = std::stoi(value());
    } else if (a == "--work") {
      opt.work = value();
    } else if (a == "--rss-slack-kib") {
      opt.rss_slack_kib = std::stol(value());
    } else {
      fmt::print(stderr,
                 "usage: quorvane_soak [--runs N] [--rows N] [--work DIR] [--rss-slack-kib K]\n");
      return 2;
    }
  }
  return quorvane::soak::run(opt);
}

// An Env for tests that passes every call to another (the system's by default): a test Env
// derives from it and overrides only the calls it changes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/env.h"

namespace quorvane::testing {

class ForwardingEnv : public platform::Env {
 public:
  explicit ForwardingEnv(platform::Env& base = platform::Env::system()) : base_(base) {}

  std::unique_ptr<platform::ReadFile> open_read(const std::string& path) override {
    return base_.open_read(path);
  }
  std::unique_ptr<platform::WriteFile> create_truncate(const std::string& path,
                                                       bool* created) override {
    return base_.create_truncate(path, created);
  }
  std::unique_ptr<platform::WriteFile> create_unique(const std::string& prefix,
                                                     const std::string& suffix,
                                                     std::string* path) override {
    return base_.create_unique(prefix, suffix, path);
  }
  bool path_info(const std::string& path, platform::FileInfo* info) override {
    return base_.path_info(path, info);
  }
  bool rename_over(const std::string& from, const std::string& to) override {
    return base_.rename_over(from, to);
  }
  bool remove_file(const std::string& path) override { return base_.remove_file(path); }
  std::thread start_thread(std::function<void()> body) override {
    return base_.start_thread(std::move(body));
  }

 private:
  platform::Env& base_;
};

}  // namespace quorvane::testing

// Display check before Qt starts. libX11 is loaded with dlopen: the command line never needs
// it, and a system without it simply skips the probe.
#include "gui/display_check.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quorvane {
namespace {

std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The first platform of a "name:options;fallback" QT_QPA_PLATFORM value.
std::string first_platform(const std::string& value) {
  return value.substr(0, value.find_first_of(":;"));
}

}  // namespace

DisplayEnv display_env_from_process() {
  return {env_value("QT_QPA_PLATFORM"), env_value("DISPLAY"), env_value("WAYLAND_DISPLAY")};
}

std::optional<bool> XDisplayProbe::open() {
  close();
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  // libX11 stays loaded: Qt's X11 back end links it anyway.
  using OpenFn = void* (*)(const char*);
  auto open_display = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  close_display_ = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XCloseDisplay"));
  if (!open_display || !close_display_) return std::nullopt;
  // A refusal can be the passing one described in the header: ask up to three times.
  for (int attempt = 0; attempt < 3 && !display_; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display_ = open_display(nullptr);
  }
  return display_ != nullptr;
}

void XDisplayProbe::close() {
  if (display_) close_display_(display_);
  display_ = nullptr;
}

std::optional<std::string> display_problem(const DisplayEnv& env,
                                           const std::function<std::optional<bool>()>& probe) {
  std::string platform = first_platform(env.qt_qpa_platform);
  if (!platform.empty() && platform != "xcb") return std::nullopt;
  // Unset platform with a Wayland session: Qt chooses between Wayland and X11 itself.
  if (platform.empty() && !env.wayland_display.empty()) return std::nullopt;
  if (env.display.empty()) return std::string("no display available (DISPLAY is not set)");
  std::optional<bool> answered = probe();
  if (answered && !*answered) return "cannot connect to the X display \"" + env.display + "\"";
  return std::nullopt;
}

}  // namespace quorvane

// The conversion window's behaviour, shared by its views.
#include "gui/window_logic.h"

#include <filesystem>

#include "gui/progress_view.h"
#include "platform/text.h"

namespace quorvane {
namespace {

// Where a picker starts: the field's path if it exists, else its folder, else the default.
std::string picker_start(const std::string& field) {
  std::error_code ec;
  std::filesystem::path p = platform::to_path(trim_path(field));
  if (p.empty()) return std::string();
  if (std::filesystem::exists(p, ec)) return platform::from_path(p);
  return std::filesystem::is_directory(p.parent_path(), ec) ? platform::from_path(p.parent_path())
                                                            : std::string();
}

ProgressDisplay percent_only(int percent) {
  return {false, percent, progress_bar_text(percent, std::nullopt)};
}

}  // namespace

WindowLogic::WindowLogic(WindowView& view, Prompter& prompter, WindowHooks hooks)
    : view_(view), prompter_(prompter), hooks_(std::move(hooks)) {
  if (!hooks_.convert) hooks_.convert = convert_request;
  if (!hooks_.progress) hooks_.progress = [this] { return progress_.snapshot(); };
  if (!hooks_.clock) hooks_.clock = Clock::now;
}

WindowLogic::~WindowLogic() { shutdown(); }

void WindowLogic::start(std::unique_ptr<TextDestination> console) {
  on_format_changed();
  console_ = std::move(console);
  set_console_stream(console_.get());
  view_.set_convert_enabled(false);
  view_.set_stop_enabled(false);
  view_.show_progress(percent_only(0));
  refresh_convert_button();
}

void WindowLogic::set_convert(bool enabled) {
  convert_enabled_ = enabled;
  view_.set_convert_enabled(enabled);
}

void WindowLogic::refresh_convert_button() {
  if (converting_ || closing_) return;  // stays disabled until the completion has been handled
  set_convert(can_convert(view_.values()));
}

void WindowLogic::on_fields_changed() { refresh_convert_button(); }

void WindowLogic::on_format_changed() {
  view_.set_ext_label(extension_label(view_.values().output_format));
  refresh_convert_button();
}

void WindowLogic::on_tick() {
  refresh_convert_button();
  if (!converting_ || closing_) return;
  ProgressSnapshot snapshot = hooks_.progress();
  ProgressView bar = progress_view(snapshot);
  std::optional<std::chrono::seconds> left = estimate_->update(snapshot, hooks_.clock());
  if (bar.busy) {
    view_.show_progress({true, 0, std::string()});
  } else {
    view_.show_progress({false, bar.percent, progress_bar_text(bar.percent, left)});
  }
}

void WindowLogic::on_convert() {
  if (converting_ || closing_) return;
  FormValues v = view_.values();
  ConversionRequest request = take_request(v);
  // The form or the disk may have changed since the button was last set.
  if (!can_convert(v)) {
    prompter_.error(NOT_READY_TEXT);
    return;
  }
  if (output_exists(request.out_path) &&
      !prompter_.ask_yes_no(overwrite_question(request.out_path))) {
    return;
  }
  for (const std::string& line : request_lines(request)) view_.print_line(line);

  converting_ = true;
  set_convert(false);
  view_.set_stop_enabled(true);
  view_.show_progress({true, 0, std::string()});
  estimate_.emplace(hooks_.clock());
  request_ = std::move(request);
  if (worker_.joinable()) worker_.join();  // an earlier job, already ended
  stop_.clear();
  // The thread touches no element: its record comes back as a call posted to the window's
  // thread. shutdown() joins the thread before the logic goes, so `this` outlives the post.
  worker_ = std::thread([this, request = request_, convert = hooks_.convert] {
    RunContext run;
    run.progress = &progress_;
    run.stop = stop_.token();
    ConversionResult result = _worker(request, convert, run);
    view_.post([this, result] { on_conversion_finished(result); });
  });
}

void WindowLogic::on_enter() {
  if (convert_enabled_) on_convert();
}

void WindowLogic::on_stop() {
  if (!converting_) return;
  stop_.request();
  view_.set_stop_enabled(false);  // asked once; the job ends at its next row
}

void WindowLogic::on_conversion_finished(const ConversionResult& result) {
  if (worker_.joinable()) worker_.join();  // its last act was posting this call
  converting_ = false;
  if (closing_) return;
  stop_.clear();  // a Stop that came after the last row must not reach the next conversion
  view_.set_stop_enabled(false);
  estimate_.reset();
  refresh_convert_button();
  std::optional<CompletionReport> report = completion_report(result);
  view_.show_progress(percent_only(report->ok ? 100 : 0));
  for (const std::string& line : report->lines) view_.print_line(line);
  // A stop was asked for by the user: the pane says so and nothing pops up.
  if (report->ok) {
    prompter_.info(report->popup);
  } else if (!report->stopped) {
    prompter_.error(report->popup);
  }
  view_.completion_handled(report->ok);
}

void WindowLogic::pick_input() {
  if (auto path = prompter_.pick_input_file(picker_start(view_.values().input_path))) {
    view_.set_field(DroppedPath::kInput, *path);
    refresh_convert_button();
  }
}

void WindowLogic::pick_folder() {
  if (auto path = prompter_.pick_output_folder(picker_start(view_.values().out_folder))) {
    view_.set_field(DroppedPath::kFolder, *path);
    refresh_convert_button();
  }
}

bool WindowLogic::drop(const std::vector<std::string>& paths, bool fill) {
  DroppedPath dropped = dropped_path(paths);
  if (dropped.field == DroppedPath::kNone) return false;
  if (fill) {
    view_.set_field(dropped.field, dropped.path);
    refresh_convert_button();
  }
  return true;
}

void WindowLogic::on_close() {
  closing_ = true;
  if (converting_) stop_.request();
}

void WindowLogic::shutdown() {
  if (console_) {
    // After this returns no log call is inside the pane's feed, and later entries (those of
    // a conversion still stopping) go to standard output.
    set_console_stream(nullptr);
    console_.reset();
  }
  closing_ = true;
  if (worker_.joinable()) {
    stop_.request();
    worker_.join();
  }
}

}  // namespace quorvane

// What the program asks of the system about itself: its arguments, its standard streams, its
// stop requests, its own path, its processors and the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quorvane::platform {

// The arguments as UTF-8, whatever the system's code page.
std::vector<std::string> arguments(int argc, char** argv);

// Call first: holds standard input, output and error open (on the null device if started without
// them) and makes a write to a closed pipe fail instead of ending the process.
void prepare_standard_streams();

// Routes stop requests (Ctrl-C, a closing terminal, termination) to `on_stop` with their POSIX
// signal (SIGINT, SIGTERM, SIGHUP); a second request of the same kind ends the process at once.
void install_stop_handlers(void (*on_stop)(int signal_number));
// Called when the program is about to return after a stop: a system that ends the process as
// soon as the handler returns (Windows, when its console closes) waits for this.
void stop_handled();

// The full path of the running executable; empty where it cannot be found.
std::string executable_path();

// The processors this process may run on.
unsigned processor_count();
// The limit set on this process's address space in bytes; 0 where there is none.
uint64_t address_space_limit();

std::tm local_time(std::time_t t);

}  // namespace quorvane::platform

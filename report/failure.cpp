// Failure kinds and the texts the run log shows for them.
#include "report/failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace quorvane {

// The number is taken by value, so building the message cannot disturb it, and stays readable
// through error_number().
IoError::IoError(int err, const std::string& path)
    : Failure("OSError",
              "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'"),
      err_(err) {}

std::string failure_kind(const std::exception& e) {
  if (auto f = dynamic_cast<const Failure*>(&e)) return f->kind();
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as deleter. If it fails, the
  // raw type name is returned.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace quorvane

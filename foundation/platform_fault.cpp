// The open fault that tests install to make a file unopenable, whoever runs them.
#include "foundation/platform.h"

#include <utility>

namespace zr::platform {
namespace {

OpenFault& CurrentFault() {
  static OpenFault fault;
  return fault;
}

}  // namespace

void SetOpenFault(OpenFault fault) { CurrentFault() = std::move(fault); }

int InjectedOpenError(const std::string& path) {
  const OpenFault& fault = CurrentFault();
  return fault ? fault(path) : 0;
}

}  // namespace zr::platform

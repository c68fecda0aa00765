// The faults that tests install to make a file unopenable, unreadable or
// unwritable, whoever runs them.
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"

#include <utility>

namespace zr::platform {
namespace {

// Keeps one replaceable fault per kind of operation, shared by the whole process and built on
// first use. A Set call overwrites the fault; the matching Injected call runs it and passes on its
// error number, where 0 lets the real operation proceed.
OpenFault& CurrentFault() {
  static OpenFault fault;
  return fault;
}

ReadFault& CurrentReadFault() {
  static ReadFault fault;
  return fault;
}

WriteFault& CurrentWriteFault() {
  static WriteFault fault;
  return fault;
}

}  // namespace

void SetReadFault(ReadFault fault) { CurrentReadFault() = std::move(fault); }

int InjectedReadError(std::int64_t offset, std::size_t count) {
  const ReadFault& fault = CurrentReadFault();
  // A fault that answers EIO makes File::ReadAt return 0 bytes with EIO before any pread.
  return fault ? fault(offset, count) : 0;
}

void SetWriteFault(WriteFault fault) { CurrentWriteFault() = std::move(fault); }

int InjectedWriteError(WriteStep step, std::string_view name) {
  const WriteFault& fault = CurrentWriteFault();
  return fault ? fault(step, name) : 0;
}

void SetOpenFault(OpenFault fault) { CurrentFault() = std::move(fault); }

int InjectedOpenError(const std::string& path) {
  const OpenFault& fault = CurrentFault();
  // Runs on every open that IsOpenablePath checks, so a fault must return 0 for paths it leaves
  // alone.
  return fault ? fault(path) : 0;
}

}  // namespace zr::platform

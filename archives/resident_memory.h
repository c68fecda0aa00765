// For the memory tests: the process's resident size and its peak, from
// /proc/self/status, and a way to reset the peak.
#pragma once

#include <fstream>
#include <string>

namespace zr::testing {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1 where there is none.
inline long StatusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Makes the peak (VmHWM) what is resident now; false where the system cannot.
inline bool ResetResidentPeak() {
  return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5") && StatusKib("VmHWM") >= 0;
}

}  // namespace zr::testing

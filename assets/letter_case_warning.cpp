// The letter-case warning of folder sources, once per name.
#include "assets/letter_case_warning.h"

#include <mutex>
#include <set>

#include "foundation/log.h"
#include "foundation/platform.h"

namespace zr {
namespace {

std::mutex g_warned_mutex;
std::set<std::string> g_warned;  // guarded by g_warned_mutex

}  // namespace

void WarnOfLetterCase(const std::string& folder, std::string_view entry) {
  std::string stored;
  if (!platform::StoredInOtherLetterCase(folder, entry, stored)) return;
  {
    std::lock_guard<std::mutex> guard(g_warned_mutex);
    if (!g_warned.emplace(entry).second) return;
  }
  Warn("asset '" + std::string(entry) + "' was found as '" + stored +
       "' only because Windows ignores letter case; an archive will not find it");
}

}  // namespace zr

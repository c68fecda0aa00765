// The text of one entry-script argument taken from the configuration.
#include "launcher/config/argument_text.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace zr::launcher_app {

std::string ArgumentText(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Unsigned values above the signed range wrap: 18446744073709551615 reads as -1.
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
}

}  // namespace zr::launcher_app

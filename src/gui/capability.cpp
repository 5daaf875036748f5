#include "gui/capability.h"

#include <re2/re2.h>

namespace tarnwick::gui {

bool window_covered(std::string_view label) { return label == "main" || label == "popover"; }

bool open_allowed(std::string_view address) {
  static const re2::RE2 pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  // A line break would let one address pass the check and open another, and a NUL would cut it
  // short on its way to the opener.
  if (address.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  return re2::RE2::PartialMatch(re2::StringPiece(address.data(), address.size()), pattern);
}

}  // namespace tarnwick::gui

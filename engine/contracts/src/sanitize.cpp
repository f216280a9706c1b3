/*
 * Checks a section's entry count, then its path point total, against the shared limits and returns
 * a message for the first one exceeded. A count equal to its limit passes.
 */
#include "zavren/contracts/sanitize.hpp"

#include <fmt/format.h>

namespace zavren::contracts {

std::optional<std::string> section_size_refusal(std::string_view what, std::size_t entries,
                                                std::size_t points) {
  if (entries > kMaxSectionEntries) {
    return fmt::format("{} {} exceed the limit of {}", entries, what, kMaxSectionEntries);
  }
  if (points > kMaxSectionPoints) {
    return fmt::format("{} {} with {} path points in all exceed the limit of {} points", entries,
                       what, points, kMaxSectionPoints);
  }
  return std::nullopt;
}

}  // namespace zavren::contracts

/*
 * Words the expected side of length errors for records, sequences and fixed arrays; a count of 1
 * reads "1 element", while 0 and 2 read "elements".
 */
#include "zavren/contracts/json/codec.hpp"

#include <fmt/format.h>

namespace zavren::contracts::json::detail {

std::string record_length_expectation(std::string_view name, std::size_t members) {
  return fmt::format("struct {} with {} {}", name, members, members == 1 ? "element" : "elements");
}

std::string in_sequence_expectation(std::size_t taken) {
  return fmt::format("{} {} in sequence", taken, taken == 1 ? "element" : "elements");
}

std::string fixed_length_expectation(std::size_t n) {
  return fmt::format("an array of length {}", n);
}

}  // namespace zavren::contracts::json::detail

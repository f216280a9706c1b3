# Build-time generator of a C++ source holding one file's bytes as a constant array.
#
#   cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DFUNCTION=<qualified name> -P embed_file.cmake
#
# The output defines `std::span<const std::uint8_t> <FUNCTION>()` returning the bytes.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 24 bytes keeps the generated source readable by tools.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
set(ns "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <cstdint>
#include <span>

namespace ${ns} {
namespace {
constexpr std::uint8_t kBytes[] = {
${bytes}
};
}  // namespace

std::span<const std::uint8_t> ${name}() { return kBytes; }

}  // namespace ${ns}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

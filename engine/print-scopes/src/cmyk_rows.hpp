// The press conversion of whole rows of RGBA pixels into CMYK bytes, for the TIFF. The plain form
// converts each pixel with convert_rgb_to_press_cmyk (the reference); cmyk_vector.cpp holds the
// Highway forms, within one level of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zavren/print_scopes/press_cmyk.hpp"

namespace zavren::print_scopes::detail {

// n pixels from src (RGBA) into dst (C, M, Y, K bytes).
using CmykRowForm = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                             CmykPressProfile profile);
void cmyk_row_plain(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                    CmykPressProfile profile);
CmykRowForm cmyk_row_form();

}  // namespace zavren::print_scopes::detail

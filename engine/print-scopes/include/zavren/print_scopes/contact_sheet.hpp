// The contact sheet: up to thirty photos, read from their files, laid out as a grid on one
// landscape A4 page and written as a one-page PDF whose only content is the page as one JPEG.
//
// The sheet is 1600 × 1132 pixels on a 248 grey with four corner marks; 1 to 5 columns and 1 to
// 6 rows of cells with 24-pixel gutters inside a 64-pixel margin; each photo is fitted into its
// cell (Lanczos3, enlarged or reduced) and centred. A photo that cannot be read leaves its cell
// empty. The title goes into a comment of the page's content stream, with every control byte
// turned into a space and every byte that is not part of valid UTF-8 into "?", so no title can
// end the comment or add drawing operators.
//
// Thread safety: a pure function of its inputs and the files it reads; runs on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::print_scopes {

inline constexpr std::uint32_t kSheetWidth = 1600;
inline constexpr std::uint32_t kSheetHeight = 1132;

// The title as it goes into the comment.
std::string sheet_title_comment(std::string_view title);

// Writes the PDF through a temporary name renamed over `output`; returns its size in bytes.
// No photos: InvalidParameter "Provide at least 1 photo for PDF sheet", nothing written.
Result<std::uint64_t, contracts::EngineError> write_pdf_sheet(
    const std::vector<std::string>& photo_paths, std::string_view title, std::uint64_t cols,
    std::uint64_t rows, const std::filesystem::path& output);

}  // namespace zavren::print_scopes

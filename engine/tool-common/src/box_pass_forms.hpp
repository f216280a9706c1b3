// The column pass of box_mean_columns in its plain form (the reference) and the table of its
// forms, shared by box_pass.cpp and its vector forms (box_pass_vector.cpp).
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zavren/tool_common/box_pass.hpp"

namespace zavren::tool_common::detail {

// One work item of box_mean_columns_part: the columns c0..c0+n-1 over the rows y0..y1 of a
// plane whose last row is `last`, with `sum` (n doubles) the item's running sums.
using ColumnItemForm = void (*)(const float* src, std::size_t ss, float* dst, std::size_t ds,
                                std::size_t c0, std::size_t n, std::int64_t y0, std::int64_t y1,
                                std::int64_t last, int r, BoxEdge edge, double* sum);

void column_item_plain(const float* src, std::size_t ss, float* dst, std::size_t ds, std::size_t c0,
                       std::size_t n, std::int64_t y0, std::int64_t y1, std::int64_t last, int r,
                       BoxEdge edge, double* sum);

// The form the vector path takes.
ColumnItemForm column_item_form();

}  // namespace zavren::tool_common::detail

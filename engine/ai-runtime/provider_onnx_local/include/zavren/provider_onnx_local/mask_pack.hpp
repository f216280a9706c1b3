// The mask pack of an analysis, under the provider's names.
#pragma once

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"

namespace zavren::provider_onnx_local {

namespace parsing_class = analysis::parsing_class;
using analysis::AiVisionMaskPack;
using analysis::analysis_grid_size;
using analysis::GridSize;
using analysis::gzip_member;
using analysis::MapGrid;
using analysis::matte_grid_size;
using analysis::parsing_grid_size;
using analysis::read_gzip;
using analysis::stretch_depth;

}  // namespace zavren::provider_onnx_local

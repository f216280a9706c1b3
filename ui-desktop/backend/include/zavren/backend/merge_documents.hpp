// Pictures the studio computes become documents: the photos of a merge (HDR, panorama, focus
// stack) are read at preview size, and the merged picture opens as a new document with its first
// frame.
//
// A merge result opens as a fresh document: default settings, a history holding only
// "Original", no timeline, strokes, selection, rotation or caches of the photo open before, and
// the merged picture as its original. The new state is prepared first and swapped in; when a
// lock it writes is poisoned nothing changes and the answer is "Lock".
//
// Thread safety: runs on a blocking-pool job; takes the state's locks one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/photo_merge/merges.hpp"

namespace zavren::backend {

// Long-edge limits of the merge inputs.
inline constexpr std::uint32_t kHdrMergeMaxEdge = 1800;
inline constexpr std::uint32_t kFocusStackMaxEdge = 1800;
inline constexpr std::uint32_t kPanoramaMaxEdge = 1400;

// One picture per path, in order, each at most `max_edge` on its long side; the first photo that
// cannot be loaded ends the call with "Failed decoding <path>: <engine error>". The photos are
// counted as they load against the memory a merge of `kind` may hold
// (photo_merge::check_merge_memory): the first that does not fit ends the call with that
// refusal, so a merge of hundreds of photos never loads them all first.
Result<std::vector<contracts::ImageRgba8>, std::string> load_merge_inputs(
    const AppEngineState& state, const std::vector<std::string>& paths, std::uint32_t max_edge,
    photo_merge::MergeKind kind);

// The ImageMeta of a merge result: a new id, `filename` and `format` as given, no source path,
// the picture's size, "ACEScg Linear f32", "sRGB", width × height × 4 bytes, empty metadata.
raw_io::ImageMeta merge_result_meta(const contracts::ImageRgba8& picture, std::string filename,
                                    std::string format);

// Makes `picture` the open document and renders its first frame.
Result<PreviewFrame, std::string> open_merge_result_as_document(const AppEngineState& state,
                                                                contracts::ImageRgba8 picture,
                                                                std::string filename,
                                                                std::string format);

}  // namespace zavren::backend

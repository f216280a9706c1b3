// The interface bundle carried inside the executable: each file brotli-compressed, keyed by its
// absolute path ("/index.html", "/assets/..."). Nothing is ever read from disk to serve a page.
//
// Thread safety: the bundle is constant data; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/result.hpp"

namespace zavren::backend {

struct BundleAsset {
  std::string_view path;          // "/index.html"
  std::string_view brotli;        // compressed bytes, as stored
  std::size_t original_size = 0;  // size after decompression
  std::string_view content_type;  // from the extension
};

// The asset stored under `path` (exact match), or nullptr.
const BundleAsset* find_bundle_asset(std::string_view path);

// Every stored path, in ascending order.
std::vector<std::string_view> bundle_paths();

// The decompressed bytes of an asset; fails when the stored bytes do not decompress to the
// recorded size.
Result<std::string, std::string> decompress_asset(const BundleAsset& asset);

// Content type by extension: ".html" text/html, ".js" JavaScript, ".css" text/css, ".jpg" JPEG
// and so on; application/octet-stream for anything else.
std::string_view content_type_for(std::string_view path);

}  // namespace zavren::backend

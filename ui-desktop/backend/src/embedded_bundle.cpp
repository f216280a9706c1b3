#include "zavren/backend/embedded_bundle.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "bundle_data.hpp"

namespace zavren::backend {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const std::vector<BundleAsset>& assets() {
  static const std::vector<BundleAsset> table = [] {
    std::vector<BundleAsset> out;
    for (std::size_t i = 0; i < detail::kBundleFileCount; ++i) {
      const detail::BundleFile& f = detail::kBundleFiles[i];
      out.push_back(BundleAsset{
          f.path,
          std::string_view(reinterpret_cast<const char*>(f.brotli), f.brotli_size),
          f.original_size,
          content_type_for(f.path),
      });
    }
    std::sort(out.begin(), out.end(),
              [](const BundleAsset& a, const BundleAsset& b) { return a.path < b.path; });
    return out;
  }();
  return table;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Entry, 12> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
  }};
  for (const Entry& e : kTypes) {
    if (ends_with(path, e.extension)) return e.type;
  }
  return "application/octet-stream";
}

const BundleAsset* find_bundle_asset(std::string_view path) {
  const auto& table = assets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const BundleAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::vector<std::string_view> bundle_paths() {
  std::vector<std::string_view> out;
  for (const BundleAsset& a : assets()) out.push_back(a.path);
  return out;
}

Result<std::string, std::string> decompress_asset(const BundleAsset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t out_size = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &out_size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size) {
    return Err(std::string("Embedded asset ").append(asset.path).append(" is damaged"));
  }
  return out;
}

}  // namespace zavren::backend

// The generated table of embedded bundle files (see tools/make_bundle.cpp).
#pragma once

#include <cstddef>

namespace zavren::backend::detail {

struct BundleFile {
  const char* path;             // absolute, e.g. "/index.html"
  const unsigned char* brotli;  // the compressed bytes
  std::size_t brotli_size;
  std::size_t original_size;
};

extern const BundleFile kBundleFiles[];
extern const std::size_t kBundleFileCount;

}  // namespace zavren::backend::detail

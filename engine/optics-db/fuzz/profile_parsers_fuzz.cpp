// libFuzzer target for the readers of outside metadata and colour files: the TIFF/EXIF reader
// (also through its JPEG, PNG, WebP and JPEG XL containers), the DCP profile reader, the .cube
// reader, the lens database document reader and the image codecs (with small decode limits, so a
// declared size cannot exhaust the fuzzer's memory). The first byte picks the reader; the rest is
// the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "icc_transforms.hpp"
#include "zavren/optics_db/cube_lut.hpp"
#include "zavren/optics_db/dcp_profile.hpp"
#include "zavren/optics_db/lens_database.hpp"
#include "zavren/raw_io/exif_reader.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/gzip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto exif = zavren::raw_io::parse_exif_container(body)) {
        (void)zavren::raw_io::metadata_from_exif(*exif);
        for (const auto& f : exif->fields) (void)zavren::raw_io::render_exif_field(f);
      }
      break;
    case 1:
      if (auto exif = zavren::raw_io::parse_tiff_metadata(body))
        (void)zavren::raw_io::metadata_from_exif(*exif);
      break;
    case 2:
      if (auto dcp = zavren::optics_db::parse_dcp_profile(body)) {
        // A typical camera's matrix as the decoder's.
        const zavren::optics_db::Matrix3 camera = {0.6257f, -0.0303f, -0.1000f, -0.7880f, 1.5621f,
                                                   0.2396f, -0.1714f, 0.1904f,  0.7046f};
        (void)dcp->apply(dcp->rendering_matrix(camera), 0.2f, 0.5f, 0.8f);
      }
      break;
    case 4: {
      // The document as the loader finds it, inside a gzip member.
      if (auto gz = zavren::support::gzip_compress(body)) {
        const auto db = zavren::optics_db::load_optics_db_from(*gz);
        (void)db.search_lenses("sigma 18 35", std::nullopt, 10);
      }
      break;
    }
    case 5: {
      zavren::raw_io::DecodeLimits limits;
      limits.max_pixels = 4'000'000;
      // Also the embedded profile's conversion into the working space (Little CMS reads it).
      if (auto img = zavren::raw_io::decode_image_bytes(body, limits, std::nullopt, true))
        (void)zavren::raw_io::detail::decoded_to_acescg(*img);
      break;
    }
    default: {
      const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
      if (auto lut = zavren::optics_db::load_cube_lut(text)) (void)lut->sample(0.3f, 0.6f, 0.9f);
      break;
    }
  }
  return 0;
}

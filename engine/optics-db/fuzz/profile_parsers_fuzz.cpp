// libFuzzer target for the readers of outside metadata and colour files: the TIFF/EXIF reader
// (also through its JPEG, PNG, WebP and JPEG XL containers), the DCP profile reader and the .cube
// reader. The first byte picks the reader; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zavren/optics_db/cube_lut.hpp"
#include "zavren/optics_db/dcp_profile.hpp"
#include "zavren/raw_io/exif_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  switch (data[0] % 4) {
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
      if (auto dcp = zavren::optics_db::parse_dcp_profile(body)) (void)dcp->apply(0.2f, 0.5f, 0.8f);
      break;
    default: {
      const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
      if (auto lut = zavren::optics_db::load_cube_lut(text)) (void)lut->sample(0.3f, 0.6f, 0.9f);
      break;
    }
  }
  return 0;
}

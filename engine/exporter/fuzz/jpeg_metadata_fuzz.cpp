// Fuzz target of the JPEG metadata reader: the marker walk that finds a source's EXIF block, the
// orientation reset of its TIFF structure and the splice of both segments into a stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zavren/exporter/jpeg_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto exif = zavren::exporter::find_exif_payload(bytes);
  std::vector<std::uint8_t> block(data, data + size);
  zavren::exporter::reset_exif_orientation(block);
  const auto spliced =
      zavren::exporter::splice_jpeg_metadata(bytes, exif, bytes.subspan(0, size / 2));
  if (spliced.size() < size) __builtin_trap();  // splicing only ever adds segments
  return 0;
}

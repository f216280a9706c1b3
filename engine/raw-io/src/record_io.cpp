// The readers and writers of this component's records, compiled once here; their headers
// declare them extern.
#include "zavren/contracts/json/codec.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/photo_metadata.hpp"
#include "zavren/raw_io/preview_encoding.hpp"

namespace zavren::contracts::json {

template struct RecordIo<raw_io::Histogram>;
template struct RecordIo<raw_io::ImageMeta>;
template struct RecordIo<raw_io::PhotoMetadata>;

}  // namespace zavren::contracts::json

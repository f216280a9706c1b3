// The readers and writers of this component's records, compiled once here; their headers
// declare them extern.
#include "zavren/contracts/json/codec.hpp"
#include "zavren/exporter/export.hpp"

namespace zavren::contracts::json {

template struct RecordIo<exporter::ExportSettings>;
template struct RecordIo<exporter::ExportResult>;

}  // namespace zavren::contracts::json

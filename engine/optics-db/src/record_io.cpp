// The readers and writers of this component's records, compiled once here; their headers
// declare them extern.
#include "zavren/contracts/json/codec.hpp"
#include "zavren/optics_db/lens_database.hpp"

namespace zavren::contracts::json {

template struct RecordIo<optics_db::OpticsCameraSummary>;
template struct RecordIo<optics_db::OpticsLensSummary>;
template struct RecordIo<optics_db::OpticsDbStats>;
template struct RecordIo<optics_db::OpticsAutoMatch>;

}  // namespace zavren::contracts::json

// The embedded lens database: camera bodies and lens calibrations (distortion, lateral chromatic
// aberration, vignetting) converted at build time from the Lensfun database (CC-BY-SA 3.0) and
// compiled into the program as gzip-compressed JSON; lookups by id; lens and camera search,
// statistics and auto-match from a photo's metadata.
//
// The database loads once per process, on first use of optics_db_instance(); a document that
// cannot be inflated or parsed is logged and leaves the database empty (never an error to the
// caller).
//
// Thread safety: loading is a one-time initialisation (concurrent first callers wait for the one
// load); afterwards the database is read-only and shared by all threads without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zavren/optics_db/optics_summaries.hpp"
#include "zavren/raw_io/photo_records.hpp"

namespace zavren::optics_db {

struct PtLens {
  float a = 0, b = 0, c = 0;
};
struct Poly3 {
  float k1 = 0;
};
struct Poly5 {
  float k1 = 0, k2 = 0;
};
using DistortionModel = std::variant<PtLens, Poly3, Poly5>;

struct DistortionEntry {
  float focal_mm = 0;
  DistortionModel model;
};
struct TcaEntry {
  float focal_mm = 0;
  float vr = 1, cr = 0, br = 0, vb = 1, cb = 0, bb = 0;
};
struct VignettingEntry {
  float focal_mm = 0, aperture_f = 0.7f, k1 = 0, k2 = 0, k3 = 0;
};

struct CameraRecord {
  std::string id;  // "<maker>|<model>"
  std::string maker, model, mount;
  std::string search_key;
  float crop_factor = 1.0f;
};

struct LensRecord {
  std::string id;  // "<maker>|<model>" or "<maker>|<model> [<mount>]"
  std::string maker, model, mount;
  std::vector<DistortionEntry> distortion;  // ascending focal length
  std::vector<TcaEntry> tca;                // ascending focal length
  std::vector<VignettingEntry> vignetting;  // ascending focal length, then aperture
  std::string search_key;
  float crop_factor = 1.0f;
  float focal_min_mm = 50.0f, focal_max_mm = 50.0f;
};

inline constexpr std::string_view kOpticsDbSource =
    "Lensfun Calibrated Optics DB (CC-BY-SA-3.0 \xC2\xB7 100% Offline)";

class OpticsDb {
 public:
  std::vector<CameraRecord> cameras;
  std::vector<LensRecord> lenses;
  std::vector<std::string> camera_makers;  // distinct, ascending byte order
  std::vector<std::string> lens_makers;
  std::unordered_map<std::string, std::size_t> camera_index;
  std::unordered_map<std::string, std::size_t> lens_index;

  static OpticsDb empty() { return {}; }

  const CameraRecord* camera_by_id(std::string_view id) const;
  const LensRecord* lens_by_id(std::string_view id) const;

  std::vector<OpticsLensSummary> search_lenses(std::string_view query,
                                               std::optional<std::string_view> maker,
                                               std::uint64_t limit) const;
  std::vector<OpticsCameraSummary> search_cameras(std::string_view query,
                                                  std::optional<std::string_view> maker,
                                                  std::uint64_t limit) const;
  OpticsDbStats stats() const;
  OpticsAutoMatch auto_match(const raw_io::PhotoMetadata& metadata) const;
};

// The process-wide database (loaded on the first call).
const OpticsDb& optics_db_instance();
// Inflates, parses and builds the embedded document; logs and returns the empty database on
// failure.
OpticsDb load_optics_db();
// The same from any gzip document (tests and tools).
OpticsDb load_optics_db_from(std::span<const std::uint8_t> gzip_document);

// Lower-cases (full Unicode), turns every character but ASCII letters, digits, "." and "/" into a
// space, and joins the words with single spaces.
std::string normalize_optics_text(std::string_view text);

OpticsCameraSummary summary_of(const CameraRecord& camera);
OpticsLensSummary summary_of(const LensRecord& lens);

}  // namespace zavren::optics_db

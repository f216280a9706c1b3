/*
 * Loads an embedded, gzip-compressed JSON document of cameras and lens calibrations and answers
 * lookups, text searches and photo matching from it. Loading inflates the text, decodes it into
 * loose raw records, then cleans, deduplicates and indexes them. The index maps hold positions in
 * the record vectors, so those vectors must not be reordered afterwards. Records and queries go
 * through the same normalize_optics_text, and substring matching depends on both sides keeping
 * that form. A failed load is logged and yields an empty database, not an error.
 */
#include "zavren/optics_db/lens_database.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/support/gzip.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::optics_db {

namespace detail {
// Declared without a bound, so the length can only come from kEmbeddedLensDbSize, and the two must
// agree.
extern const std::uint8_t kEmbeddedLensDb[];
extern const std::size_t kEmbeddedLensDbSize;

// One element of a distortion or TCA entry, kept loosely: the loader interprets it.
struct LooseElement {
  // Other stands for any skipped value, such as null or a nested array. It still takes up a
  // position, because entries are read by index.
  enum class Kind : std::uint8_t { Number, String, Other } kind = Kind::Other;
  double number = 0;
  std::string text;
};
// A distortion or TCA entry as written: an array of any values, or something else (skipped).
struct LooseEntry {
  bool is_array = false;
  std::vector<LooseElement> elements;
};

// m, n and mt become the maker, model and mount, and c the crop factor.
struct RawCameraRecord {
  std::string m, n, mt;
  float c = 1.0f;
};
// d, t and v hold distortion, TCA and vignetting. Vignetting rows are plain float lists, so they
// lack the tolerance that LooseEntry gives the other two.
struct RawLensRecord {
  std::string m, n, mt;
  float c = 1.0f;
  std::vector<LooseEntry> d, t;
  std::vector<std::vector<float>> v;
};
struct RawLensfunFile {
  std::vector<RawCameraRecord> cameras;
  std::vector<RawLensRecord> lenses;
};
}  // namespace detail
}  // namespace zavren::optics_db

namespace zavren::contracts::json {

// Accepts any JSON value for an entry, so one of an odd shape does not make the whole document
// fail.
template <>
struct Codec<optics_db::detail::LooseEntry> {
  using E = optics_db::detail::LooseEntry;
  using L = optics_db::detail::LooseElement;
  template <class Source>
  static JsonResult<void> read(Source& src, E& out) {
    const ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::Array) {
      // The value must still be consumed, or the reader would not stand at the next one.
      ZAVREN_TRY(src.skip_value());
      out.is_array = false;
      return {};
    }
    out.is_array = true;
    bool more = ZAVREN_TRY(src.begin_array());
    while (more) {
      L el;
      const ValueKind k = ZAVREN_TRY(src.peek());
      if (k == ValueKind::Number) {
        const Number n = ZAVREN_TRY(src.read_number());
        el.kind = L::Kind::Number;
        el.number = n.as_f64();
      } else if (k == ValueKind::String) {
        const std::string_view s = ZAVREN_TRY(src.read_string());
        el.kind = L::Kind::String;
        el.text = std::string(s);
      } else {
        ZAVREN_TRY(src.skip_value());
      }
      // Pushed for skipped values too: in ["pt", null, 0.01] the 0.01 stays at index 2.
      out.elements.push_back(std::move(el));
      more = ZAVREN_TRY(src.next_element());
    }
    return {};
  }
  // Entries are only meant to be read; writing one loses its contents.
  static void write(Writer& w, const E&) { w.null(); }
};

template <>
struct RecordJson<optics_db::detail::RawCameraRecord> {
  using R = optics_db::detail::RawCameraRecord;
  static constexpr std::string_view name = "RawCameraRecord";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::m>("m", Presence::Required), field<&R::n>("n", Presence::Required),
      field<&R::mt>("mt", Presence::Optional), field<&R::c>("c", Presence::Optional)};
};
template <>
struct RecordJson<optics_db::detail::RawLensRecord> {
  using R = optics_db::detail::RawLensRecord;
  static constexpr std::string_view name = "RawLensRecord";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::m>("m", Presence::Required),   field<&R::n>("n", Presence::Required),
      field<&R::mt>("mt", Presence::Optional), field<&R::c>("c", Presence::Optional),
      field<&R::d>("d", Presence::Optional),   field<&R::t>("t", Presence::Optional),
      field<&R::v>("v", Presence::Optional)};
};
template <>
struct RecordJson<optics_db::detail::RawLensfunFile> {
  using R = optics_db::detail::RawLensfunFile;
  static constexpr std::string_view name = "RawLensfunFile";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::cameras>("cameras", Presence::Required),
                                        field<&R::lenses>("lenses", Presence::Required)};
};

}  // namespace zavren::contracts::json

namespace zavren::optics_db {
namespace {

using detail::LooseElement;

// Inflated size ceiling of the embedded document (it inflates to about 1 MB).
constexpr std::size_t kMaxInflatedBytes = 64u << 20;

// Strips Unicode white space by whole code points from both ends. ICU reports malformed UTF-8 as a
// negative value, which stops the trimming, so bad bytes are kept.
std::string trim_unicode(std::string_view s) {
  std::int32_t b = 0, e = static_cast<std::int32_t>(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  while (b < e) {
    std::int32_t i = b;
    UChar32 c;
    U8_NEXT(p, i, e, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    b = i;
  }
  while (e > b) {
    std::int32_t i = e;
    UChar32 c;
    // Bounded by b, so a string of nothing but white space ends with b == e and gives an empty
    // result.
    U8_PREV(p, b, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    e = i;
  }
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string_view s) {
  return support::to_lower_unicode(s);
}

float crop_of(float c) {
  // Zero, negative, tiny and NaN factors all fail the comparison and become 1.
  return c > 0.1f ? c : 1.0f;
}

// IEEE total order for the sort keys (-0.0 before +0.0, NaNs at the ends by sign).
std::int32_t total_order_key(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, 4);
  // Negative floats grow in magnitude as their bits grow, so the lower 31 bits are flipped to
  // reverse them: -2.0 then sorts before -1.0.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

// Starts inverted, so lo > hi afterwards means that no usable focal length was seen.
struct FocalRange {
  float lo = INFINITY, hi = -INFINITY;
  void widen(float f) {
    // Zero is what a missing focal length reads as, and it must not pull the lower end down.
    if (f > 0 && !std::isnan(f)) {
      lo = std::min(lo, f);
      hi = std::max(hi, f);
    }
  }
};

// A missing element and one that is not a number are treated alike.
float element_number(const detail::LooseEntry& e, std::size_t i, float fallback) {
  if (i < e.elements.size() && e.elements[i].kind == LooseElement::Kind::Number) {
    return static_cast<float>(e.elements[i].number);
  }
  return fallback;
}

// Turns one raw record into a lens with sorted calibration tables. The focal range comes from all
// three kinds of entry, not from a field of its own.
LensRecord build_lens(detail::RawLensRecord& raw, std::string maker, std::string model,
                      std::string mount, std::string id) {
  LensRecord lens;
  lens.id = std::move(id);
  FocalRange range;
  for (const detail::LooseEntry& e : raw.d) {
    if (!e.is_array) continue;
    const float focal = element_number(e, 1, 0.0f);
    // Done before the model name is checked, so an entry with an unknown model still extends the
    // range.
    range.widen(focal);
    if (e.elements.empty() || e.elements[0].kind != LooseElement::Kind::String) continue;
    const std::string& name = e.elements[0].text;
    const float p1 = element_number(e, 2, 0), p2 = element_number(e, 3, 0),
                p3 = element_number(e, 4, 0);
    if (name == "pt") {
      // The layout is name, focal length, coefficients: ["pt", 50, 0.01, -0.02] gives focal 50 and
      // PtLens{0.01, -0.02, 0}. Names other than the three handled here add no entry.
      lens.distortion.push_back({focal, PtLens{p1, p2, p3}});
    } else if (name == "p3") {
      lens.distortion.push_back({focal, Poly3{p1}});
    } else if (name == "p5") {
      lens.distortion.push_back({focal, Poly5{p1, p2}});
    }
  }
  for (const detail::LooseEntry& e : raw.t) {
    if (!e.is_array) continue;
    TcaEntry t;
    t.focal_mm = element_number(e, 1, 0.0f);
    range.widen(t.focal_mm);
    // Element 0 is not looked at for TCA. Missing vr and vb default to 1, the other terms to 0.
    t.vr = element_number(e, 2, 1);
    t.cr = element_number(e, 3, 0);
    t.br = element_number(e, 4, 0);
    t.vb = element_number(e, 5, 1);
    t.cb = element_number(e, 6, 0);
    t.bb = element_number(e, 7, 0);
    lens.tca.push_back(t);
  }
  for (const std::vector<float>& v : raw.v) {
    // Needs focal length, aperture and three coefficients; extra numbers are ignored.
    if (v.size() < 5) continue;
    VignettingEntry ve;
    ve.focal_mm = v[0];
    range.widen(v[0]);
    // NaN is tested by itself because NaN < 0.7 is false and would let it through.
    ve.aperture_f = (std::isnan(v[1]) || v[1] < 0.7f) ? 0.7f : v[1];
    ve.k1 = v[2];
    ve.k2 = v[3];
    ve.k3 = v[4];
    lens.vignetting.push_back(ve);
  }
  // Plain < on floats is no valid sort order once a NaN appears, so the integer keys are compared
  // instead.
  const auto by_focal = [](const auto& a, const auto& b) {
    return total_order_key(a.focal_mm) < total_order_key(b.focal_mm);
  };
  // Stable, so entries with equal focal lengths keep their order in the document.
  std::stable_sort(lens.distortion.begin(), lens.distortion.end(), by_focal);
  std::stable_sort(lens.tca.begin(), lens.tca.end(), by_focal);
  std::stable_sort(lens.vignetting.begin(), lens.vignetting.end(),
                   [](const auto& a, const auto& b) {
                     const auto fa = total_order_key(a.focal_mm), fb = total_order_key(b.focal_mm);
                     // Rows of one focal length end up together, ordered by aperture.
                     if (fa != fb) return fa < fb;
                     return total_order_key(a.aperture_f) < total_order_key(b.aperture_f);
                   });
  if (range.lo > range.hi) {
    // With no focal length at all the lens counts as a 50 mm one, which auto_match later compares
    // with the photo.
    lens.focal_min_mm = lens.focal_max_mm = 50.0f;
  } else {
    lens.focal_min_mm = range.lo;
    lens.focal_max_mm = range.hi;
  }
  // Must come before maker and model are moved from below.
  lens.search_key = normalize_optics_text(maker + " " + model + " " + raw.mt);
  lens.maker = std::move(maker);
  lens.model = std::move(model);
  lens.mount = std::move(mount);
  lens.crop_factor = crop_of(raw.c);
  return lens;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Splits at spaces and drops empty pieces, so callers may rely on each word having at least one
// character.
std::vector<std::string> words(std::string_view normalized) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < normalized.size()) {
    // find returns npos after the last space; the minimum turns that into the end of the text.
    const std::size_t j = std::min(normalized.find(' ', i), normalized.size());
    if (j > i) out.emplace_back(normalized.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::size_t effective_limit(std::uint64_t limit) {
  // A limit of 0 gives one result and 500 gives 200.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, 200));
}

// Every query word must occur in the record's search key, and the score only orders the hits. A
// query without usable words lists all records that pass the maker filter, each with score 1.
template <class Record, class Summary, class Bonus>
std::vector<Summary> search(const std::vector<Record>& records, std::string_view query,
                            std::optional<std::string_view> maker, std::uint64_t limit,
                            Bonus bonus) {
  const std::vector<std::string> tokens = words(normalize_optics_text(query));
  std::optional<std::string> filter;
  if (maker) {
    std::string f = lower(trim_unicode(*maker));
    // A blank maker means no filter. Otherwise the whole name must be equal apart from case; a
    // part of it is not enough.
    if (!f.empty()) filter = std::move(f);
  }
  std::vector<std::pair<int, const Record*>> hits;
  for (const Record& r : records) {
    if (filter && lower(r.maker) != *filter) continue;
    int score = 1;
    if (!tokens.empty()) {
      score = 0;
      const std::string model = lower(r.model);
      bool all = true;
      for (const std::string& t : tokens) {
        // A substring test: "50" also finds "150mm".
        if (!contains(r.search_key, t)) {
          all = false;
          break;
        }
        // A word found in the model outweighs one found only in the maker or mount: one of each
        // scores 12 + 5 = 17 before the bonus.
        score += contains(model, t) ? 12 : 5;
      }
      if (!all) continue;
      score += bonus(r);
    }
    // Points into records, which stay unchanged for the whole search.
    hits.emplace_back(score, &r);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    // Ids are unique within a list, so equal scores still come out in a fixed order.
    return a.second->id < b.second->id;
  });
  std::vector<Summary> out;
  const std::size_t n = std::min(hits.size(), effective_limit(limit));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(summary_of(*hits[i].second));
  return out;
}

}  // namespace

// Lower-cases and keeps ASCII letters, digits, '.' and '/', with each run of anything else reduced
// to one space: "Zoom 24-70mm f/2.8" becomes "zoom 24 70mm f/2.8". Changing these rules affects
// search keys, queries and photo matching together.
std::string normalize_optics_text(std::string_view text) {
  const std::string low = lower(text);
  std::string out;
  out.reserve(low.size());
  bool pending_space = false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(low.data());
  const auto len = static_cast<std::int32_t>(low.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // Accented letters and malformed bytes fail this test and so split words.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '/';
    if (!keep) {
      pending_space = true;
      continue;
    }
    // The space is written only once another kept character follows, so none appears at either
    // end.
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out += static_cast<char>(c);
  }
  return out;
}

// Filled by position, so the order must follow the fields of the summary type.
OpticsCameraSummary summary_of(const CameraRecord& c) {
  return {c.id, c.maker, c.model, c.mount, c.crop_factor};
}
OpticsLensSummary summary_of(const LensRecord& l) {
  return {l.id,           l.maker,
          l.model,        l.mount,
          l.crop_factor,  !l.distortion.empty(),
          !l.tca.empty(), !l.vignetting.empty(),
          l.focal_min_mm, l.focal_max_mm};
}

// The id must match exactly, including case. The pointer refers into cameras and is valid only
// while that vector is unchanged; an unknown id gives null.
const CameraRecord* OpticsDb::camera_by_id(std::string_view id) const {
  if (camera_index.empty()) return nullptr;
  auto it = camera_index.find(std::string(id));
  return it == camera_index.end() ? nullptr : &cameras[it->second];
}
// Works like camera_by_id, but a lens id may carry a mount suffix added during loading.
const LensRecord* OpticsDb::lens_by_id(std::string_view id) const {
  if (lens_index.empty()) return nullptr;
  auto it = lens_index.find(std::string(id));
  return it == lens_index.end() ? nullptr : &lenses[it->second];
}

// Builds the database from compressed bytes. Either failure is logged and returns the empty
// database, so callers have no error to handle.
OpticsDb load_optics_db_from(std::span<const std::uint8_t> gz) {
  auto& log = support::logger(support::LogTarget::OpticsDb);
  auto text = support::gzip_decompress_text(gz, kMaxInflatedBytes);
  if (!text) {
    log.error("Failed decompressing embedded Lensfun DB: {}", text.error().text());
    return OpticsDb::empty();
  }
  auto parsed = contracts::json::read_json_text<detail::RawLensfunFile>(*text);
  if (!parsed) {
    log.error("Failed parsing embedded Lensfun DB: {}", parsed.error().to_string());
    return OpticsDb::empty();
  }
  detail::RawLensfunFile& raw = *parsed;
  OpticsDb db;
  db.cameras.reserve(raw.cameras.size());
  db.camera_index.reserve(raw.cameras.size());
  db.lenses.reserve(raw.lenses.size());
  db.lens_index.reserve(raw.lenses.size());
  std::set<std::string> camera_makers, lens_makers;
  for (const detail::RawCameraRecord& rc : raw.cameras) {
    std::string maker = trim_unicode(rc.m), model = trim_unicode(rc.n);
    std::string id = maker + "|" + model;
    // The first camera with a given maker and model wins; later ones are dropped.
    if (db.camera_index.count(id)) continue;
    CameraRecord c;
    c.search_key = normalize_optics_text(rc.m + " " + rc.n + " " + rc.mt);
    c.mount = trim_unicode(rc.mt);
    c.crop_factor = crop_of(rc.c);
    camera_makers.insert(maker);
    // The current size is the position the record takes in the push_back below, so the two must
    // stay paired. It also has to run before id is moved.
    db.camera_index.emplace(id, db.cameras.size());
    c.id = std::move(id);
    c.maker = std::move(maker);
    c.model = std::move(model);
    db.cameras.push_back(std::move(c));
  }
  for (detail::RawLensRecord& rl : raw.lenses) {
    std::string maker = trim_unicode(rl.m);
    // Applies to lenses only; a camera without a maker keeps an empty one.
    if (maker.empty()) maker = "Generic";
    std::string model = trim_unicode(rl.n), mount = trim_unicode(rl.mt);
    std::string id = maker + "|" + model;
    // A second lens with the same name is told apart by its mount: "A|50mm", then "A|50mm [M]".
    // The first keeps the plain id, so ids depend on document order.
    if (db.lens_index.count(id) && !mount.empty()) id += " [" + mount + "]";
    // Still taken, or no mount to add: the lens is a duplicate and is left out.
    if (db.lens_index.count(id)) continue;
    lens_makers.insert(maker);
    db.lens_index.emplace(id, db.lenses.size());
    db.lenses.push_back(build_lens(rl, maker, model, mount, id));
  }
  log.info("Zavren Universal Optics DB loaded (Lensfun CC-BY-SA-3.0) cameras={} lenses={}",
           db.cameras.size(), db.lenses.size());
  // The sets give each maker once, in byte order.
  db.camera_makers.assign(camera_makers.begin(), camera_makers.end());
  db.lens_makers.assign(lens_makers.begin(), lens_makers.end());
  return db;
}

OpticsDb load_optics_db() {
  return load_optics_db_from({detail::kEmbeddedLensDb, detail::kEmbeddedLensDbSize});
}

const OpticsDb& optics_db_instance() {
  // Loaded on the first call and shared from then on. A failed load also stays, leaving the
  // database empty until the process ends.
  static const OpticsDb db = load_optics_db();
  return db;
}

std::vector<OpticsLensSummary> OpticsDb::search_lenses(std::string_view query,
                                                       std::optional<std::string_view> maker,
                                                       std::uint64_t limit) const {
  return search<LensRecord, OpticsLensSummary>(
      lenses, query, maker, limit, [](const LensRecord& l) {
        // Lenses with distortion or vignetting data rise by up to 5 points, less than the 7
        // between a model hit and another hit. TCA data earns nothing.
        return (l.distortion.empty() ? 0 : 3) + (l.vignetting.empty() ? 0 : 2);
      });
}

std::vector<OpticsCameraSummary> OpticsDb::search_cameras(std::string_view query,
                                                          std::optional<std::string_view> maker,
                                                          std::uint64_t limit) const {
  // No bonus, so cameras with equal word scores are ordered by id alone.
  return search<CameraRecord, OpticsCameraSummary>(cameras, query, maker, limit,
                                                   [](const CameraRecord&) { return 0; });
}

OpticsDbStats OpticsDb::stats() const {
  return {cameras.size(), lenses.size(), camera_makers, lens_makers, std::string(kOpticsDbSource)};
}

// Guesses camera and lens from photo metadata: the camera first, because its mount then helps to
// choose the lens. The lens step also runs without a camera match, but loses the mount bonus.
OpticsAutoMatch OpticsDb::auto_match(const raw_io::PhotoMetadata& m) const {
  OpticsAutoMatch out;
  out.detected_focal_mm = m.focal_length_mm;
  out.detected_aperture_f = m.aperture_f;
  const std::string camera_text =
      normalize_optics_text(m.camera_make.value_or("") + " " + m.camera_model.value_or(""));
  std::vector<std::string> camera_tokens;
  for (std::string& w : words(camera_text)) {
    // Single characters and company forms say little, and each word kept would raise the divisor
    // of the score.
    if (w.size() > 1 && w != "co" && w != "inc" && w != "corporation")
      camera_tokens.push_back(std::move(w));
  }
  const CameraRecord* camera = nullptr;
  if (!camera_tokens.empty()) {
    const CameraRecord* best = nullptr;
    float best_score = 0;
    for (const CameraRecord& c : cameras) {
      const std::string model = lower(c.model);
      float sum = 0;
      for (const std::string& t : camera_tokens) {
        // Unlike in search, a word that is not found only fails to add to the sum.
        if (contains(c.search_key, t)) sum += contains(model, t) ? 2.0f : 1.0f;
      }
      if (sum == 0) continue;
      const std::string norm_model = normalize_optics_text(c.model);
      // The emptiness test matters because an empty string is found in any text and would earn the
      // 5 points.
      if (!norm_model.empty() && contains(camera_text, norm_model)) sum += 5;
      // With two words, one found in the maker and one in the model, plus the full model name, the
      // score is (1 + 2 + 5) / 4 = 2. The maker alone gives 1 / 4 = 0.25, below the 0.45 needed.
      const float score = sum / static_cast<float>(camera_tokens.size() + 2);
      // Strictly greater, so on a tie the camera that comes first in the database stays.
      if (!best || score > best_score) {
        best = &c;
        best_score = score;
      }
    }
    if (best && best_score >= 0.45f) camera = best;
  }
  if (camera) out.matched_camera = summary_of(*camera);
  std::vector<std::string> lens_tokens;
  for (std::string& w : words(normalize_optics_text(m.lens_model.value_or("")))) {
    if (w.size() > 1) lens_tokens.push_back(std::move(w));
  }
  if (!lens_tokens.empty()) {
    const std::string camera_mount = camera ? lower(camera->mount) : std::string();
    const LensRecord* best = nullptr;
    float best_score = 0;
    for (const LensRecord& l : lenses) {
      float sum = 0;
      for (const std::string& t : lens_tokens) {
        // Words with "mm" or a leading 'f', such as "50mm" and "f/1.8", tell lenses apart best and
        // weigh more. Any other word that starts with 'f' gets the same weight.
        if (contains(l.search_key, t)) sum += (contains(t, "mm") || t.front() == 'f') ? 2.5f : 1.4f;
      }
      if (sum == 0) continue;
      float bonus = 0;
      if (camera && !camera_mount.empty() && lower(l.mount) == camera_mount) bonus += 1.5f;
      // Allows 8 percent beyond each end: a 24 to 70 mm lens accepts 22.08 to 75.6 mm.
      if (m.focal_length_mm && l.focal_min_mm * 0.92f <= *m.focal_length_mm &&
          *m.focal_length_mm <= l.focal_max_mm * 1.08f) {
        bonus += 1.2f;
      }
      // Two words give a divisor of 2 * 1.5 + 2 = 5. If "50mm" and "f/1.8" are both found, the
      // score is 5 / 5 = 1 before bonuses; one ordinary word alone gives 1.4 / 5 = 0.28 and fails.
      const float score = (sum + bonus) / (static_cast<float>(lens_tokens.size()) * 1.5f + 2.0f);
      if (!best || score > best_score) {
        best = &l;
        best_score = score;
      }
    }
    if (best && best_score >= 0.48f) {
      out.matched_lens = summary_of(*best);
      // Bonuses can lift the score above 1, so it is capped. Confidence is set only together with
      // a matched lens.
      out.confidence = std::min(best_score, 1.0f);
    }
  }
  return out;
}

}  // namespace zavren::optics_db

/*
 * Makes pictures by running an external diffusion program once per variation and reading back the
 * PNG it writes. run_diffusion_variations finds the program and a checkpoint, turns the tier and
 * the photo's shape into arguments, then launches, waits, decodes and deletes the output for one
 * variation after another. It ends in one of three ways: a full set of images, an empty optional
 * when the generator is absent or gave no picture, or an error when the launch is refused or fails
 * or the output cannot be decoded. Images already decoded are dropped when a later variation
 * fails.
 */
#include "zavren/generative_engine/diffusion_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "zavren/generative_engine/prompt_routing.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/support/data_dir.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/process_launch.hpp"
#include "zavren/support/trusted_path.hpp"

namespace zavren::generative_engine {

namespace fs = std::filesystem;
using contracts::EngineError;

namespace {

// The tail of the generator's standard error kept for the log.
constexpr std::size_t kStderrKeep = 16 * 1024;

// The long_side values in tier_run are multiples of 64; diffusion_output_size returns long_side as
// it is, so a new value has to keep to that step.
struct TierRun {
  std::uint32_t long_side;
  std::uint32_t steps;
  bool low_memory;
};

TierRun tier_run(GenerativeTier tier) {
  switch (tier) {
    case GenerativeTier::Light4Gb:
      return {512, 4, true};
    case GenerativeTier::StudioPro8Gb:
      return {768, 4, false};
    default:
      return {1024, 6, false};
  }
}

// Halves go away from zero, so 2.5 gives 3. The floor at zero is needed because converting a
// negative float to an unsigned integer is undefined.
std::uint32_t round_half_away(float v) {
  return static_cast<std::uint32_t>(std::max(0.0f, std::round(v)));
}

// A private folder for one run's output; removed when the run ends.
class PrivateFolder {
 public:
  // mkdtemp replaces the X's in place, so it needs a writable string. On failure path_ stays
  // empty, and the caller has to test for that before building file names from it.
  explicit PrivateFolder(const fs::path& root) {
    std::string pattern = (root / "zavren_diff_out-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;  // mkdtemp makes it 0700
  }
  // Runs on every return path of the run, so early returns need no clean-up of their own. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  ~PrivateFolder() {
    if (!path_.empty() && !keep_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  // A copy would own the same folder and remove it while the other still uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// Replaces each byte that does not begin a complete UTF-8 sequence with U+FFFD and moves on by one
// byte. The log needs this because the kept tail of standard error can start in the middle of a
// character: a lone 0xA9 becomes one U+FFFD, while 0xC3 0xA9 passes through.
std::string utf8_lossy(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    bool ok = len != 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

// Keeps the photo's aspect ratio within 0.6 to 1.75, gives the longer side long_side and rounds
// the other to a multiple of 64, never below 384. A 1920 × 1080 photo at 768 has its ratio cut to
// 1.75; 768 / 1.75 / 64 is 6.86, rounded to 7, so the result is 768 × 448. At 512 the same photo
// gives 320, which is raised to 384. Zero sides count as 1.
std::pair<std::uint32_t, std::uint32_t> diffusion_output_size(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint32_t long_side) {
  const float w = static_cast<float>(width == 0 ? 1 : width);
  const float h = static_cast<float>(height == 0 ? 1 : height);
  const float r = std::clamp(w / h, 0.6f, 1.75f);
  const float s = static_cast<float>(long_side);
  if (r >= 1.0f) {
    const std::uint32_t hh = 64 * round_half_away(s / r / 64.0f);
    return {long_side, std::clamp<std::uint32_t>(hh, 384, long_side)};
  }
  const std::uint32_t ww = 64 * round_half_away(r * s / 64.0f);
  return {std::clamp<std::uint32_t>(ww, 384, long_side), long_side};
}

// Spreads the variations of one run over distinct seeds below two billion: base 0 gives 13, 7932
// and 15851 for j 0, 1 and 2.
std::uint64_t diffusion_seed(std::uint64_t base, std::uint64_t j) {
  return (base + 13 + j * 7919) % 2'000'000'000ULL;
}

Result<std::optional<DiffusionRun>, EngineError> run_diffusion_variations(
    const fs::path& models_dir, const std::string& prompt, std::uint32_t width,
    std::uint32_t height, std::uint64_t seed, std::uint64_t variations,
    const DiffusionOptions& options) {
  const std::optional<fs::path> found = locate_diffusion_runtime(models_dir, options.search);
  if (!found) return std::optional<DiffusionRun>{};
  const std::vector<GenerativeTierStatus> tiers = list_generative_tiers(models_dir);
  const GenerativeTierStatus* tier = nullptr;
  // The last installed row wins, and the table lists the light tier first. The pointer refers into
  // tiers, so that vector has to stay alive and unchanged during the run.
  for (const GenerativeTierStatus& t : tiers) {
    if (t.installed) tier = &t;
  }
  if (tier == nullptr || !tier->installed_path) return std::optional<DiffusionRun>{};
  // Only a program no other local user can have placed or changed is started.
  const auto program = support::trusted_file(*found);
  // Returned as an error and not as the empty optional, so the caller can tell a refused program
  // from an absent one.
  if (!program) {
    return Err(EngineError::Gpu("Local Diffusion launch failed: refusing to start " +
                                found->string() + ", which other users can change (" +
                                program.error().text() + ")"));
  }
  const TierRun params = tier_run(tier->tier);
  const auto [W, H] = diffusion_output_size(width, height, params.long_side);
  const std::string generator_prompt = build_scene_prompt(prompt);
  const std::uint64_t n = variations == 0 ? 1 : std::min<std::uint64_t>(variations, 3);

  PrivateFolder folder(options.temp_root ? *options.temp_root : support::system_temp_dir());
  auto& log = support::logger(support::LogTarget::GenerativeEngine);
  if (folder.path().empty()) {
    log.warn("Local Diffusion process returned non-zero ({})", "no private output folder");
    return std::optional<DiffusionRun>{};
  }
  DiffusionRun run;
  for (std::uint64_t j = 0; j < n; ++j) {
    const fs::path output =
        folder.path() / ("zavren_bg_" + raw_io::new_uuid_v4() + "_" + std::to_string(j) + ".png");
    std::vector<std::string> args = {"-m",          *tier->installed_path,
                                     "-p",          generator_prompt,
                                     "-n",          kDiffusionNegativePrompt,
                                     "-W",          std::to_string(W),
                                     "-H",          std::to_string(H),
                                     "--steps",     std::to_string(params.steps),
                                     "--cfg-scale", "1.0",
                                     "-s",          std::to_string(diffusion_seed(seed, j)),
                                     "-o",          output.string()};
    if (params.low_memory) {
      args.emplace_back("--vae-tiling");
      args.emplace_back("--clip-on-cpu");
    }
    // The generator's standard error is drained as it comes, so it never blocks on it.
    auto launched =
        support::launch_process(*program, args, {.stderr_stream = support::ChildStream::Pipe});
    if (!launched) {
      return Err(EngineError::Gpu("Local Diffusion launch failed: " + launched.error().text()));
    }
    const support::FinishedProcess child =
        launched->wait_draining_stderr(options.time_limit, kStderrKeep);
    std::error_code ec;
    // Tested before the exit code, so a stopped run is logged with its time limit and not with its
    // standard error.
    if (child.timed_out) {
      fs::remove(output, ec);
      log.warn("Local Diffusion process returned non-zero ({})",
               "no result within " + std::to_string(options.time_limit.count()) + " s; stopped");
      return std::optional<DiffusionRun>{};
    }
    // An exit code of zero is not enough; the picture must also exist as a regular file.
    if (child.exit_code != 0 || !fs::is_regular_file(output, ec)) {
      fs::remove(output, ec);
      log.warn("Local Diffusion process returned non-zero ({})", utf8_lossy(child.stderr_tail));
      return std::optional<DiffusionRun>{};
    }
    // The generator was asked for W × H; a little more is tolerated, a picture of another
    // order of size is refused before its pixels are allocated.
    raw_io::DecodeLimits limits;
    // For 512 × 384 this allows 786,432 pixels and 13,631,488 bytes. The ULL factors make the
    // products 64-bit.
    limits.max_pixels = 4ULL * W * H;
    limits.max_file_bytes = 64ULL * W * H + (1ULL << 20);
    auto decoded = raw_io::decode_image_file(output, limits);
    if (!decoded) {
      // Leaves the folder on disk with the picture that could not be decoded; the outputs of
      // earlier variations were already removed.
      folder.keep();
      return Err(EngineError::Io("Failed decoding Diffusion output: " + decoded.error().text()));
    }
    fs::remove(output, ec);
    run.images.push_back(std::move(decoded->image));
  }
  run.label = "Local Vulkan Diffusion (" + tier->name + " \u00b7 " + std::to_string(W) + "\u00d7" +
              std::to_string(H) + ")";
  return std::optional<DiffusionRun>(std::move(run));
}

}  // namespace zavren::generative_engine

#include "zavren/generative_engine/diffusion_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "zavren/support/trusted_path.hpp"

extern char** environ;

namespace zavren::generative_engine {

namespace fs = std::filesystem;
using contracts::EngineError;

namespace {

// The tail of the generator's standard error kept for the log.
constexpr std::size_t kStderrKeep = 16 * 1024;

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

std::uint32_t round_half_away(float v) {
  return static_cast<std::uint32_t>(std::max(0.0f, std::round(v)));
}

// A private folder for one run's output; removed when the run ends.
class PrivateFolder {
 public:
  explicit PrivateFolder(const fs::path& root) {
    std::string pattern = (root / "zavren_diff_out-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;  // mkdtemp makes it 0700
  }
  ~PrivateFolder() {
    if (!path_.empty() && !keep_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

struct ChildOutcome {
  int exit_code = -1;
  bool timed_out = false;
  std::string stderr_text;
};

// Starts the generator and waits for it, draining its standard error as it comes. The error
// text when it cannot be started.
Result<ChildOutcome, std::string> run_child(const fs::path& program,
                                            const std::vector<std::string>& args,
                                            std::chrono::seconds time_limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> owned = args;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return Err(std::string(std::strerror(rc)));
  }

  ChildOutcome out;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  char buf[8192];
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      out.stderr_text.append(buf, static_cast<std::size_t>(n));
      if (out.stderr_text.size() > 2 * kStderrKeep) {
        out.stderr_text.erase(0, out.stderr_text.size() - kStderrKeep);
      }
    } else if (n == 0 || errno != EINTR) {
      open = false;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (out.timed_out) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
  }
  // The pipe closed; the child is exiting. Wait for it, still within the limit.
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      out.timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return out;
    }
    ::usleep(5000);
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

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
  for (const GenerativeTierStatus& t : tiers) {
    if (t.installed) tier = &t;
  }
  if (tier == nullptr || !tier->installed_path) return std::optional<DiffusionRun>{};
  // Only a program no other local user can have placed or changed is started.
  const std::optional<fs::path> program = support::trusted_file(*found);
  if (!program) {
    return Err(EngineError::Gpu("Local Diffusion launch failed: refusing to start " +
                                found->string() + ", which other users can change"));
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
    auto child = run_child(*program, args, options.time_limit);
    if (!child) return Err(EngineError::Gpu("Local Diffusion launch failed: " + child.error()));
    std::error_code ec;
    if (child->timed_out) {
      fs::remove(output, ec);
      log.warn("Local Diffusion process returned non-zero ({})",
               "no result within " + std::to_string(options.time_limit.count()) + " s; stopped");
      return std::optional<DiffusionRun>{};
    }
    if (child->exit_code != 0 || !fs::is_regular_file(output, ec)) {
      fs::remove(output, ec);
      log.warn("Local Diffusion process returned non-zero ({})", utf8_lossy(child->stderr_text));
      return std::optional<DiffusionRun>{};
    }
    // The generator was asked for W × H; a little more is tolerated, a picture of another
    // order of size is refused before its pixels are allocated.
    raw_io::DecodeLimits limits;
    limits.max_pixels = 4ULL * W * H;
    limits.max_file_bytes = 64ULL * W * H + (1ULL << 20);
    auto decoded = raw_io::decode_image_file(output, limits);
    if (!decoded) {
      folder.keep();
      return Err(EngineError::Io("Failed decoding Diffusion output: " + decoded.error()));
    }
    fs::remove(output, ec);
    run.images.push_back(std::move(decoded->image));
  }
  run.label = "Local Vulkan Diffusion (" + tier->name + " \u00b7 " + std::to_string(W) + "\u00d7" +
              std::to_string(H) + ")";
  return std::optional<DiffusionRun>(std::move(run));
}

}  // namespace zavren::generative_engine

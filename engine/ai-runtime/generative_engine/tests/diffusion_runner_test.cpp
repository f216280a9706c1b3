/*
 * Tests the output size and seed arithmetic, then run_diffusion_variations against a small test
 * program linked in as sd-cli. That program logs its arguments, and environment variables make it
 * hang, fail or write bad output. Most tests install a tier by writing a large enough file, run,
 * then read the log to see what was started. Three outcomes are kept apart: images, success
 * without a value, and an error.
 */
#include "zavren/generative_engine/diffusion_runner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "gen_test_support.hpp"
#include "zavren/generative_engine/prompt_routing.hpp"

namespace zavren::generative_engine {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_file;

TEST(DiffusionSize, FollowsTheAspectWithinBounds) {
  struct Case {
    std::uint32_t w, h, side, W, H;
  };
  // Expected sides are multiples of 64, with the longer one at the requested size. 3000x2000 at
  // 1024 scales to 682.7 and expects 704, the nearest multiple. 3000x1000 would scale to 341 but
  // expects 576, so the short side has a lower bound. An empty size gives a square.
  for (const Case& c : {Case{3000, 2000, 512, 512, 384}, Case{3000, 2000, 768, 768, 512},
                        Case{3000, 2000, 1024, 1024, 704}, Case{2000, 3000, 768, 512, 768},
                        Case{500, 500, 1024, 1024, 1024}, Case{0, 0, 768, 768, 768},
                        Case{3000, 1000, 1024, 1024, 576}}) {
    EXPECT_EQ(diffusion_output_size(c.w, c.h, c.side), std::make_pair(c.W, c.H))
        << c.w << "x" << c.h << "@" << c.side;
  }
}

TEST(DiffusionSeed, StepsAndWraps) {
  EXPECT_EQ(diffusion_seed(100, 0), 113u);
  EXPECT_EQ(diffusion_seed(100, 1), 8032u);
  EXPECT_EQ(diffusion_seed(100, 2), 15951u);
  // 1999999990 + 13 is 2000000003, so the expected 3 shows a wrap at 2000000000.
  EXPECT_EQ(diffusion_seed(1'999'999'990, 0), 3u);
}

// Splits the stand-in's log into one argument list per run.
std::vector<std::vector<std::string>> runs_of(const fs::path& log) {
  // One list is always open for the arguments being read. Each end mark opens the next, so the
  // last list holds no finished run and is dropped at the end. An argument containing a line break
  // would be split in two.
  std::vector<std::vector<std::string>> runs(1);
  std::istringstream in(read_text(log));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "--end--") {
      runs.emplace_back();
    } else {
      runs.back().push_back(line);
    }
  }
  runs.pop_back();
  return runs;
}

// Gives each test its own models folder, log and temporary root, with a runnable generator but no
// tier. Tests add the tier themselves.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(models / "bin");
    fs::create_symlink(ZAVREN_SD_STANDIN, models / "bin" / "sd-cli");
    options.search = RuntimeSearch{};
    // A root of its own lets temp_is_empty show that a run removed whatever it created.
    options.temp_root = tmp.path() / "temp";
    fs::create_directories(*options.temp_root);
    ::setenv("ZAVREN_SD_STANDIN_LOG", log.c_str(), 1);
    ::unsetenv("ZAVREN_SD_STANDIN_FAIL_SEEDS");
    ::unsetenv("ZAVREN_SD_STANDIN_MODE");
  }
  // Environment variables belong to the whole process and would otherwise reach the next test.
  void TearDown() override {
    ::unsetenv("ZAVREN_SD_STANDIN_LOG");
    ::unsetenv("ZAVREN_SD_STANDIN_FAIL_SEEDS");
    ::unsetenv("ZAVREN_SD_STANDIN_MODE");
  }
  Result<std::optional<DiffusionRun>, contracts::EngineError> run(std::uint64_t count,
                                                                  std::uint64_t seed = 100) {
    return run_diffusion_variations(models, "fondo de playa", 3000, 2000, seed, count, options);
  }
  bool temp_is_empty() const { return fs::is_empty(*options.temp_root); }

  // Must stay the first member: models and log are initialised from its path.
  TempFolder tmp;
  fs::path models = tmp.path() / "models";
  fs::path log = tmp.path() / "args.log";
  DiffusionOptions options;
};

// Leaves out the tier first and the program second. Both are ordinary situations, so the result is
// a success holding no value, and the missing log shows that nothing was started.
TEST_F(RunnerTest, NothingWithoutRuntimeOrTier) {
  auto none = run(1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // no tier installed
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  fs::remove(models / "bin" / "sd-cli");
  none = run(1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(RunnerTest, LightTierArgumentsAndImages) {
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  // Seven are asked for and three are expected, which covers the upper limit.
  auto r = run(7);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(*r);
  const DiffusionRun& d = **r;
  EXPECT_EQ(d.label,
            "Local Vulkan Diffusion (Zavren Gen Light (SD-Turbo FP16 \u00b7 4+ GB VRAM \u00b7 Fast "
            "4-Step) \u00b7 512\u00d7384)");
  ASSERT_EQ(d.images.size(), 3u);
  const auto runs = runs_of(log);
  ASSERT_EQ(runs.size(), 3u);
  const std::vector<std::string> seeds = {"113", "8032", "15951"};
  for (std::size_t j = 0; j < 3; ++j) {
    const auto& a = runs[j];
    // Seventeen fixed arguments, the output path, and two memory-saving switches that the light
    // tier adds.
    ASSERT_EQ(a.size(), 20u);
    const std::vector<std::string> head = {
        "-m",          (models / "sd_turbo.safetensors").string(),
        "-p",          build_scene_prompt("fondo de playa"),
        "-n",          kDiffusionNegativePrompt,
        "-W",          "512",
        "-H",          "384",
        "--steps",     "4",
        "--cfg-scale", "1.0",
        "-s",          seeds[j],
        "-o"};
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 17), head);
    const fs::path out(a[17]);
    // rfind with position 0 tests for a prefix. The name also ends in the index of the variation,
    // so runs do not overwrite each other.
    EXPECT_EQ(out.filename().string().rfind("zavren_bg_", 0), 0u);
    EXPECT_EQ(out.filename().string().substr(out.filename().string().size() - 6),
              "_" + std::to_string(j) + ".png");
    // The image lies in a folder of its own directly below the temporary root.
    EXPECT_EQ(out.parent_path().parent_path(), *options.temp_root);
    EXPECT_EQ(a[18], "--vae-tiling");
    EXPECT_EQ(a[19], "--clip-on-cpu");
    // The stand-in paints its seed's colour.
    const unsigned long s = std::stoul(seeds[j]);
    EXPECT_EQ(d.images[j].width(), 512u);
    EXPECT_EQ(d.images[j].height(), 384u);
    // Ties each image to its seed and so proves their order: seed 113 gives 113 * 37 % 256 = 85 in
    // red and 113 * 91 % 256 = 43 in green.
    EXPECT_EQ(d.images[j].data()[0], s * 37 % 256);
    EXPECT_EQ(d.images[j].data()[1], s * 91 % 256);
  }
  EXPECT_NE(runs[0][17], runs[1][17]);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(RunnerTest, PromptReachesTheGeneratorAsOneArgument) {
  // No shell stands between the studio and the generator: shell syntax in a prompt is text.
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  // Exists afterwards only if some shell ran one of the touch commands in the prompt.
  const fs::path marker = tmp.path() / "ran";
  const std::string prompt = "playa; touch " + marker.string() + " $(touch " + marker.string() +
                             ") `touch " + marker.string() + "` | 'q' \"d\" & *";
  auto r = run_diffusion_variations(models, prompt, 300, 200, 1, 1, options);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(*r);
  const auto runs = runs_of(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][3], build_scene_prompt(prompt));
  EXPECT_FALSE(fs::exists(marker));
}

// With both tiers installed the larger one is used, at 768x512. Its argument list stops at the
// output path, without the two switches, and a count of 0 still makes one run.
TEST_F(RunnerTest, StudioTierWinsAndEndsWithTheOutput) {
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  write_file(models / "sd_xl_turbo_1.0_fp16.safetensors", 2 << 20);
  auto r = run(0);
  ASSERT_TRUE(r && *r);
  const auto runs = runs_of(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].size(), 18u);
  EXPECT_EQ(runs[0][1], (models / "sd_xl_turbo_1.0_fp16.safetensors").string());
  EXPECT_EQ(runs[0][7], "768");
  EXPECT_EQ(runs[0][9], "512");
}

TEST_F(RunnerTest, OutputFolderIsPrivateWhileRunning) {
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  // The stand-in hangs; meanwhile its output folder is inspected.
  ::setenv("ZAVREN_SD_STANDIN_MODE", "hang", 1);
  options.time_limit = std::chrono::seconds(2);
  std::optional<fs::perms> seen;
  std::thread watcher([&] {
    // Polls for at least 1.5 seconds unless it sees the folder sooner; the generator is stopped
    // only after 2.
    for (int i = 0; i < 150 && !seen; ++i) {
      for (const auto& e : fs::directory_iterator(*options.temp_root)) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0) seen = static_cast<fs::perms>(st.st_mode & 0777);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = run(3);
  // Joining comes before the first ASSERT: a failed one returns at once, and destroying a thread
  // not yet joined ends the process. It also makes reading seen free of a race.
  watcher.join();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // a hung generator is stopped and gives nothing
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, fs::perms::owner_all);
  EXPECT_TRUE(temp_is_empty());
  // Three variations were asked for, but after the timeout no further seed is tried.
  EXPECT_EQ(runs_of(log).size(), 1u);
}

TEST_F(RunnerTest, FailuresOfTheGenerator) {
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  // The second of three seeds fails: nothing, though the first image was made.
  ::setenv("ZAVREN_SD_STANDIN_FAIL_SEEDS", "8032", 1);
  auto r = run(3);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // Seeds 113 and 8032 ran; the failure of the second kept the third from starting.
  EXPECT_EQ(runs_of(log).size(), 2u);
  EXPECT_TRUE(temp_is_empty());
  ::unsetenv("ZAVREN_SD_STANDIN_FAIL_SEEDS");

  // Exit 0 without an image.
  ::setenv("ZAVREN_SD_STANDIN_MODE", "nothing", 1);
  r = run(1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);

  // An image that cannot be decoded is an error.
  ::setenv("ZAVREN_SD_STANDIN_MODE", "garbage", 1);
  r = run(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("I/O error: Failed decoding Diffusion output: ", 0), 0u)
      << r.error().to_string();

  // An image far larger than asked is not decoded into memory: a misbehaving generator could
  // otherwise claim gigabytes per candidate.
  ::setenv("ZAVREN_SD_STANDIN_MODE", "oversize", 1);
  r = run(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("I/O error: Failed decoding Diffusion output: ", 0), 0u)
      << r.error().to_string();

  // Much standard error is drained and does not block the generator.
  ::setenv("ZAVREN_SD_STANDIN_MODE", "noisy", 1);
  // A count of 2 uses seed 8032 again, so the failure list has to be cleared before this point.
  r = run(2);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->images.size(), 2u);
}

// The file is there, so the search finds it and a launch is attempted. Unlike a missing program,
// this is an error and not an empty result.
TEST_F(RunnerTest, GeneratorThatCannotStart) {
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  fs::remove(models / "bin" / "sd-cli");
  write_file(models / "bin" / "sd-cli", 10);  // not executable
  auto r = run(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("GPU pipeline error: Local Diffusion launch failed: ", 0),
            0u)
      << r.error().to_string();
}

// A generator that another local user could have placed or changed is never started: one in a
// folder anyone may write to, or one anyone may write to itself.
TEST_F(RunnerTest, AGeneratorOthersCanChangeIsNotStarted) {
  write_file(models / "sd_turbo.safetensors", 2 << 20);
  const fs::path shared = tmp.path() / "shared";
  fs::create_directories(shared);
  const fs::path program = shared / "sd-cli";
  // Works on a copy, so the permission changes below do not touch the built test program.
  fs::copy_file(ZAVREN_SD_STANDIN, program);
  fs::remove(models / "bin" / "sd-cli");
  fs::create_symlink(program, models / "bin" / "sd-cli");
  // Opens the program file first and its folder second. Each is closed again at the end of its
  // round, so the message can name only the one under test.
  for (const fs::path& opened : {program, shared}) {
    SCOPED_TRACE(opened.string());
    fs::permissions(opened, fs::perms::others_write, fs::perm_options::add);
    auto r = run(1);
    ASSERT_FALSE(r);
    // The message names the link that was to be started, but the resolved path of what is open to
    // others, so the check has to look past the link.
    EXPECT_EQ(r.error().to_string(),
              "GPU pipeline error: Local Diffusion launch failed: refusing to start " +
                  (models / "bin" / "sd-cli").string() + ", which other users can change (" +
                  fs::canonical(opened).string() + " can be changed by every user)");
    // No log means the program was refused before it ran, not stopped afterwards.
    EXPECT_FALSE(fs::exists(log));
    fs::permissions(opened, fs::perms::others_write, fs::perm_options::remove);
  }
  auto r = run(1);  // the same program, closed again, runs
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace zavren::generative_engine

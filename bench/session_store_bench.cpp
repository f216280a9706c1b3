// Committed edits per second: one save of a photo (catalogue row, then the sidecar through a
// flushed temporary file and a rename) whose history holds 50 entries, each a slider-only or a
// fully populated adjustments record; and the load that reads both copies back. On a real file
// system in the system temporary folder. BM_CommitAtHistoryLength: a slider-only commit with a
// history of 1 entry, of 161 (the most the studio keeps: "Original" and 160 edits) and of 1,501
// (what a photo edited 1,500 times wrote before the history was bounded).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sample_adjustments.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/session_store/session_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavren;
using session_store::SessionStore;

constexpr std::size_t kHistoryEntries = 50;

// `full`: every develop section active with masks and strokes (the heaviest real edit); else a
// slider-only edit.
struct Workspace {
  explicit Workspace(bool full, std::size_t entries = kHistoryEntries) {
    std::string pattern = (fs::temp_directory_path() / "zavren-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    auto opened = SessionStore::open_file(folder / "zavren_sessions.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    store = *opened;
    photo = (folder / "IMG_0001.CR3").string();
    if (full) {
      adjustments = contracts::test::active_adjustments();
    } else {
      adjustments.exposure = 0.3f;
      adjustments.warmth = 12.0f;
      adjustments.contrast = 15.0f;
      adjustments.shadows = 20.0f;
    }
    for (std::size_t i = 0; i < entries; ++i) {
      contracts::PreviewAdjustments step = adjustments;
      step.exposure = static_cast<float>(i) / 50.0f;
      history.push_back({"Step " + std::to_string(i), step});
    }
  }
  ~Workspace() {
    store.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
  std::shared_ptr<SessionStore> store;
  std::string photo;
  contracts::PreviewAdjustments adjustments;
  std::vector<contracts::EditCommand> history;
};

void BM_CommitEdit(benchmark::State& state) {
  Workspace w(state.range(0) != 0);
  contracts::PhotoCullingState culling{3, contracts::PhotoFlag::Pick, contracts::ColorLabel::Red};
  for (auto _ : state) {
    auto saved =
        w.store->save_photo_edit(w.photo, culling, w.adjustments, w.history, kHistoryEntries - 1);
    if (!saved) state.SkipWithError(saved.error().to_string().c_str());
    benchmark::DoNotOptimize(saved);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sidecar_bytes"] =
      static_cast<double>(fs::file_size(w.photo + std::string(session_store::kSidecarSuffix)));
}
BENCHMARK(BM_CommitEdit)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CommitAtHistoryLength(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  Workspace w(false, entries);
  for (auto _ : state) {
    auto saved = w.store->save_photo_edit(w.photo, {}, w.adjustments, w.history, entries - 1);
    if (!saved) state.SkipWithError(saved.error().to_string().c_str());
    benchmark::DoNotOptimize(saved);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["sidecar_bytes"] =
      static_cast<double>(fs::file_size(w.photo + std::string(session_store::kSidecarSuffix)));
}
BENCHMARK(BM_CommitAtHistoryLength)
    ->ArgName("entries")
    ->Arg(1)
    ->Arg(161)
    ->Arg(1501)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LoadEdit(benchmark::State& state) {
  Workspace w(state.range(0) != 0);
  auto saved = w.store->save_photo_edit(w.photo, {}, w.adjustments, w.history, 0);
  if (!saved) state.SkipWithError(saved.error().to_string().c_str());
  for (auto _ : state) {
    auto loaded = w.store->load_photo_edit(w.photo);
    if (!loaded) state.SkipWithError(loaded.error().to_string().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LoadEdit)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

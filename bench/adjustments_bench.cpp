// The catalogue round trip of one photo's develop settings: read the stored compact text, sanitize
// the record and write it back. The input is a full edit with every develop section active
// (several masks with painted strokes, dodge and burn, heal spots, liquify, magic erase and effect
// layers; about 12 KB of compact text), taken from the contracts test data.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace {

namespace json = zavren::contracts::json;
using zavren::contracts::PreviewAdjustments;

// The compact text of the sample edit.
const std::string& stored_text() {
  static const std::string text = [] {
    const std::string path = std::string(ZAVREN_TEST_DATA_DIR) + "/adjustments_active_pretty.json";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream pretty;
    pretty << in.rdbuf();
    auto record = json::read_json_text<PreviewAdjustments>(pretty.str());
    if (!in || !record) {
      std::cerr << "cannot read " << path << "\n";
      std::exit(1);
    }
    return json::to_json_text(*record);
  }();
  return text;
}

void BM_AdjustmentsRoundTrip(benchmark::State& state) {
  const std::string& text = stored_text();
  std::string out;
  out.reserve(text.size());
  for (auto _ : state) {
    auto record = json::read_json_text<PreviewAdjustments>(text);
    PreviewAdjustments clean = record->sanitized();
    out.clear();
    json::write_json_text(out, clean);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_AdjustmentsRoundTrip)->Unit(benchmark::kMicrosecond);

// The default record (no section active), for comparison.
void BM_DefaultAdjustmentsRoundTrip(benchmark::State& state) {
  const std::string text = json::to_json_text(PreviewAdjustments{});
  std::string out;
  for (auto _ : state) {
    auto record = json::read_json_text<PreviewAdjustments>(text);
    PreviewAdjustments clean = record->sanitized();
    out.clear();
    json::write_json_text(out, clean);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DefaultAdjustmentsRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_AdjustmentsRead(benchmark::State& state) {
  const std::string& text = stored_text();
  for (auto _ : state) {
    auto record = json::read_json_text<PreviewAdjustments>(text);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_AdjustmentsRead)->Unit(benchmark::kMicrosecond);

void BM_AdjustmentsSanitize(benchmark::State& state) {
  const PreviewAdjustments record = *json::read_json_text<PreviewAdjustments>(stored_text());
  for (auto _ : state) {
    PreviewAdjustments clean = record.sanitized();
    benchmark::DoNotOptimize(clean);
  }
}
BENCHMARK(BM_AdjustmentsSanitize)->Unit(benchmark::kMicrosecond);

void BM_AdjustmentsWrite(benchmark::State& state) {
  const PreviewAdjustments record = *json::read_json_text<PreviewAdjustments>(stored_text());
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_json_text(out, record);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AdjustmentsWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

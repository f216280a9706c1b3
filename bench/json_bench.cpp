// Throughput of the JSON core and of base64 on the large texts the studio meets: arrays of many
// floats (curves, masks, point lists) and documents carrying whole images as base64 (worker
// protocol, project files). simdjson (DOM) and RapidJSON (full-precision floats) parse the same
// texts as yardsticks. All inputs are generated in memory: a ~50 MB float array and a ~30 MB
// document holding one base64 string.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/support/base64.hpp"

namespace {

namespace json = zavren::contracts::json;
using zavren::support::decode_base64;
using zavren::support::encode_base64;

// Feeds one shared set of generated texts through this project's JSON and base64 code and, for the
// parsing cases, through two other parsers. The set is built on the first call of inputs() and
// only read afterwards, so every benchmark sees the same bytes. Each takes its input before its
// timed loop starts, keeps the result observable inside the loop, and then hands a text size to
// report_bytes, so the rates are comparable as bytes of text per second.
struct Inputs {
  std::vector<float> floats;
  std::string float_text;  // [0.52341926,-3.1428885,...], ~50 MB
  std::vector<std::uint8_t> image_bytes;
  std::string image_b64;  // base64 of ~22.5 MB of bytes, ~30 MB
  std::string image_doc;  // {"op":"image_result",...,"rgba_b64":"..."}

  Inputs() {
    // The fixed seed makes runs of the same build work on the same data.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    // The written length of a float varies, so the size is reached by trial: 4,500,000 values,
    // then 4,950,000, then 5,445,000, until the text has 50,000,000 bytes. Each pass redraws all
    // values and replaces the text, so floats and float_text always match.
    for (std::size_t count = 4'500'000; float_text.size() < 50'000'000; count += count / 10) {
      floats.resize(count);
      for (float& f : floats) f = value(rng);
      float_text = json::to_json_text(floats);
    }
    // 2500 x 2250 pixels of 4 bytes, matching the width and height in image_doc. The size also
    // divides by 3, so the base64 is 22,500,000 / 3 * 4 = 30,000,000 characters without padding.
    image_bytes.resize(22'500'000);
    for (std::size_t i = 0; i < image_bytes.size(); i += 4) {
      const std::uint32_t r = rng();
      // One 32-bit draw fills four bytes, lowest first; the second condition guards the tail
      // should the size stop being a multiple of 4.
      for (std::size_t k = 0; k < 4 && i + k < image_bytes.size(); ++k) {
        image_bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
      }
    }
    image_b64 = encode_base64(image_bytes);
    // The base64 text goes in unescaped, since its alphabet has no quote or backslash.
    image_doc = R"({"op":"image_result","width":2500,"height":2250,"rgba_b64":")" + image_b64 +
                R"(","provider":"cpu"})";
  }
};

const Inputs& inputs() {
  // A function-local static is built once, even though the library may call a benchmark function
  // several times while settling its iteration count.
  static const Inputs in;
  return in;
}

void report_bytes(benchmark::State& state, std::size_t bytes) {
  // Widened to 64 bits before multiplying: 100 iterations of 50 MB already exceed a 32-bit count.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// ---- our JSON core -------------------------------------------------------------------------

void BM_ValueParse_FloatArray(benchmark::State& state) {
  const std::string& text = inputs().float_text;
  for (auto _ : state) {
    // The result lives inside the loop body, so destroying it is timed along with the parse.
    auto v = json::Value::parse(text);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  report_bytes(state, text.size());
}

void BM_ValueParse_Base64Document(benchmark::State& state) {
  const std::string& text = inputs().image_doc;
  for (auto _ : state) {
    auto v = json::Value::parse(text);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  report_bytes(state, text.size());
}

void BM_CodecRead_FloatVector(benchmark::State& state) {
  const std::string& text = inputs().float_text;
  for (auto _ : state) {
    // Reads the text that BM_ValueParse_FloatArray parses, but into a typed vector instead of a
    // json::Value.
    auto v = json::read_json_text<std::vector<float>>(text);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  report_bytes(state, text.size());
}

void BM_CompactWrite_FloatVector(benchmark::State& state) {
  const std::vector<float>& floats = inputs().floats;
  // Kept outside the loop so that later passes can reuse the capacity grown by the first.
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_json_text(out, floats);
    benchmark::DoNotOptimize(out.data());
  }
  report_bytes(state, inputs().float_text.size());  // bytes of text written
}

// ---- base64 --------------------------------------------------------------------------------

void BM_Base64Decode(benchmark::State& state) {
  const std::string& text = inputs().image_b64;
  for (auto _ : state) {
    auto bytes = decode_base64(text);
    if (!bytes) state.SkipWithError(bytes.error().text().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  // Counting the text on both sides keeps decoding and encoding comparable; counting the decoded
  // bytes would give 3/4 of this rate.
  report_bytes(state, text.size());  // bytes of text read
}

void BM_Base64Encode(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = inputs().image_bytes;
  for (auto _ : state) {
    std::string text = encode_base64(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  report_bytes(state, inputs().image_b64.size());  // bytes of text written
}

// ---- yardsticks ----------------------------------------------------------------------------

void simdjson_parse(benchmark::State& state, const std::string& text) {
  // simdjson may read past the end of its input, so the text is copied once, untimed, into a
  // buffer with the padding it needs.
  const simdjson::padded_string padded(text);
  // Reused across passes, so its buffers are allocated once; the parsed document lives in the
  // parser and is valid only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError(simdjson::error_message(doc.error()));
    benchmark::DoNotOptimize(doc);
  }
  report_bytes(state, text.size());
}

void rapidjson_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // Made afresh each pass, so unlike the simdjson case, allocating and freeing the document is
    // part of the time.
    rapidjson::Document doc;
    // Full precision rounds numbers correctly; RapidJSON's default is faster but may be off in the
    // last digits.
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("RapidJSON parse error");
    benchmark::DoNotOptimize(doc);
  }
  report_bytes(state, text.size());
}

void BM_Simdjson_FloatArray(benchmark::State& state) {
  simdjson_parse(state, inputs().float_text);
}
void BM_Simdjson_Base64Document(benchmark::State& state) {
  simdjson_parse(state, inputs().image_doc);
}
void BM_RapidJson_FloatArray(benchmark::State& state) {
  rapidjson_parse(state, inputs().float_text);
}
void BM_RapidJson_Base64Document(benchmark::State& state) {
  rapidjson_parse(state, inputs().image_doc);
}

}  // namespace

// Benchmarks run in the order registered, which puts the rows for the same input next to each
// other.
BENCHMARK(BM_ValueParse_FloatArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecRead_FloatVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactWrite_FloatVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson_FloatArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_FloatArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueParse_Base64Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson_Base64Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Base64Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

/*
 * Checks the requests sent to the worker in both directions: parse_worker_request turns a line of
 * JSON into a WorkerRequest, and write_worker_request produces such a line. Tables of accepted and
 * refused lines pin the parser's results and the start of its error texts. Further tests cover
 * rounding of the strength, the nesting limit around long strings, and the writer, whose output is
 * fed back to the parser. The helpers error_text and line_of reduce both calls to plain strings
 * for comparison.
 */
#include "zavren/provider_onnx_local/worker_request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zavren::provider_onnx_local {
namespace {

namespace rq = worker_request;

std::string error_text(std::string_view line) {
  auto r = parse_worker_request(line);
  // The marker begins like none of the expected errors, so a wrongly accepted line fails its
  // prefix check. The nesting test compares against it directly to show that a line was accepted.
  if (r) return "<accepted>";
  return r.error().to_string();
}

// Starts from an empty string, so the result holds the text of this one request.
std::string line_of(const WorkerRequest& request) {
  std::string out;
  write_worker_request(out, request);
  return out;
}

TEST(WorkerRequest, AcceptedForms) {
  struct Case {
    const char* name;
    std::string line;
    WorkerRequest expected;
  };
  // 126 arrays inside the object make 127 levels, the deepest nesting the parser takes; deep_bad
  // in the refusal test has one more.
  const std::string deep_ok =
      R"({"op":"ping","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // Zero sizes, empty strings and an empty model list pass, since parsing checks the form of a
  // request and not whether its picture makes sense. Members that belong to other requests, such
  // as width beside verify_model, count as unknown and are ignored. Model triples are kept in the
  // given order without removing repeats, and an integer is accepted where a float is expected.
  const Case cases[] = {
      {"ping with an extra member", R"({"op":"ping","id":7})", rq::Ping{}},
      {"ping as array", R"(["ping"])", rq::Ping{}},
      {"tag last, unknown members ignored",
       R"({"path":"/m/a.onnx","width":1,"height":2,"op":"verify_model"})",
       rq::VerifyModel{"/m/a.onnx"}},
      {"spaces and tabs around", " \t{\"op\":\"shutdown\"} \t", rq::Shutdown{}},
      {"empty model list",
       R"({"op":"analyze","photo_hash":"h","width":0,"height":0,"rgba_b64":"","enabled_models":[]})",
       rq::Analyze{"h", 0, 0, "", {}}},
      {"array form of analyze", R"(["analyze","h",1,2,"AAAA",[]])",
       rq::Analyze{"h", 1, 2, "AAAA", {}}},
      {"model triples keep order and repeats",
       R"({"op":"analyze","photo_hash":"h","width":4294967295,"height":1,"rgba_b64":"","enabled_models":[["a","p","s"],["a","p","s"]]})",
       rq::Analyze{"h", 4294967295u, 1, "", {{"a", "p", "s"}, {"a", "p", "s"}}}},
      {"integer strength",
       R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"","strength":5,"max_tile":0,"model_path":"m","sha_key":"k"})",
       rq::DenoiseNafnet{1, 1, "", 5.0F, 0, "m", "k"}},
      {"unload", R"({"op":"unload_module","module_id":"lama_inpaint"})",
       rq::UnloadModule{"lama_inpaint"}},
      {"126 nested arrays in an ignored member", deep_ok, rq::Ping{}},
  };
  for (const Case& c : cases) {
    auto r = parse_worker_request(c.line);
    // Stops the test before the result is dereferenced below.
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

// The strength is written in decimal but stored as a float, so reading it involves rounding.
TEST(WorkerRequest, StrengthTakesTheNearestFloat) {
  auto r = parse_worker_request(
      R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"","strength":0.35,"max_tile":512,"model_path":"m","sha_key":"k"})");
  ASSERT_TRUE(r);
  // The comparison is exact, not approximate: 0.35 has no exact binary form, so the parser has to
  // land on the same float as the literal 0.35F.
  EXPECT_EQ(std::get<rq::DenoiseNafnet>(*r).strength, 0.35F);
  auto big = parse_worker_request(
      R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"","strength":1e39,"max_tile":512,"model_path":"m","sha_key":"k"})");
  ASSERT_TRUE(big);
  // 1e39 lies above the largest finite float, about 3.4e38. It is accepted and becomes infinity,
  // so code that uses the strength cannot count on a finite value.
  EXPECT_TRUE(std::isinf(std::get<rq::DenoiseNafnet>(*big).strength));
}

TEST(WorkerRequest, RefusedForms) {
  struct Case {
    const char* name;
    std::string line;
    std::string starts_with;
  };
  // An analyze object left open after its last comma. Each case adds its own enabled_models and
  // the closing brace, so the model list is the only thing that can be refused.
  const std::string analyze_head =
      R"({"op":"analyze","photo_hash":"h","width":1,"height":1,"rgba_b64":"",)";
  const std::string deep_bad =
      R"({"op":"ping","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // A list of models has two length messages: a pair is too short for "a tuple of size 3", while
  // four strings leave elements over after the 3 expected. A width of 2.0 is refused although it
  // is a whole number, because the type is judged by how the number is written. The last case
  // shows the order of checks: the unknown variant is reported before the stray comma behind it is
  // reached.
  const Case cases[] = {
      {"ping with a further element", R"(["ping",1])", "invalid length 1, expected 0 elements"},
      {"variant name", R"({"op":"Ping"})",
       "unknown variant `Ping`, expected one of `ping`, "
       "`analyze`, `verify_model`, `inpaint_lama`, "
       "`denoise_nafnet`, `unload_module`, `shutdown`"},
      {"upper case", R"({"op":"PING"})", "unknown variant `PING`"},
      {"numeric tag", R"({"op":5})", "invalid type: integer `5`, expected variant identifier"},
      {"empty object", "{}", "missing field `op` at line 1"},
      {"empty array", "[]", "missing field `op` at line 1"},
      {"string line", R"("ping")",
       "invalid type: string \"ping\", expected internally tagged "
       "enum WorkerRequest"},
      {"missing member", R"({"op":"unload_module"})", "missing field `module_id`"},
      {"repeated member", R"({"op":"unload_module","module_id":"a","module_id":"b"})",
       "duplicate field `module_id`"},
      {"repeated tag", R"({"op":"ping","op":"ping"})", "duplicate field `op`"},
      {"models missing", R"({"op":"analyze","photo_hash":"h","width":1,"height":1,"rgba_b64":""})",
       "missing field `enabled_models`"},
      {"models null", analyze_head + R"("enabled_models":null})", "invalid type: null"},
      {"pair instead of triple", analyze_head + R"("enabled_models":[["a","b"]]})",
       "invalid length 2, expected a tuple of size 3"},
      {"four strings", analyze_head + R"("enabled_models":[["a","b","c","d"]]})",
       "invalid length 4, expected 3 elements in sequence"},
      {"object instead of triple", analyze_head + R"("enabled_models":[{"a":1}]})",
       "invalid type: map, expected a tuple of size 3"},
      {"width too large",
       R"({"op":"analyze","photo_hash":"h","width":4294967296,"height":1,"rgba_b64":"","enabled_models":[]})",
       "invalid value: integer `4294967296`"},
      {"negative width",
       R"({"op":"analyze","photo_hash":"h","width":-1,"height":1,"rgba_b64":"","enabled_models":[]})",
       "invalid value: integer `-1`"},
      {"fraction width",
       R"({"op":"analyze","photo_hash":"h","width":2.0,"height":1,"rgba_b64":"","enabled_models":[]})",
       "invalid type: floating point `2.0`"},
      {"string width",
       R"({"op":"analyze","photo_hash":"h","width":"2","height":1,"rgba_b64":"","enabled_models":[]})",
       "invalid type: string \"2\""},
      {"string strength",
       R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"","strength":"0.5","max_tile":1,"model_path":"m","sha_key":"k"})",
       "invalid type: string \"0.5\""},
      {"null strength",
       R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"","strength":null,"max_tile":1,"model_path":"m","sha_key":"k"})",
       "invalid type: null"},
      {"other text after the value", R"({"op":"ping"} x)", "trailing characters"},
      {"two requests on one line", R"({"op":"ping"}{"op":"ping"})", "trailing characters"},
      {"no-break space before", "\xC2\xA0{\"op\":\"ping\"}", "expected value"},
      {"verify alone", R"(["verify_model"])",
       "invalid length 0, expected struct variant WorkerRequest::VerifyModel with 1 element"},
      {"verify with two", R"(["verify_model","a","b"])",
       "invalid length 2, expected 1 element in sequence"},
      {"127 nested arrays", deep_bad, "recursion limit exceeded"},
      {"unknown variant before a syntax error", R"({"op":"nope",})", "unknown variant `nope`"},
  };
  for (const Case& c : cases) {
    const std::string text = error_text(c.line);
    // Only the beginning is compared, so positions and longer explanations after it may vary.
    // EXPECT lets the remaining cases run after a mismatch.
    EXPECT_TRUE(text.starts_with(c.starts_with)) << c.name << ": " << text;
  }
}

// Offsets 0 to 19 put the escape at each of the eight places within a block at least twice.
TEST(WorkerRequest, NestingCountsOnlyTheBracketsOutsideStrings) {
  // Brackets inside a long string, with an escaped quote or backslash at every offset of the
  // eight-byte blocks the scan passes over, are text; brackets after the string still nest.
  for (std::size_t at = 0; at < 20; ++at) {
    // Each escape is two characters in the JSON. Taking the escaped quote for the end of the
    // string would expose the brackets after it; taking the second backslash for the start of a
    // new escape could hide what follows.
    for (const char* escape : {R"(\")", R"(\\)"}) {
      // The 300 brackets are far more than the 127 levels allowed and are never closed, so
      // counting them as nesting would refuse the line.
      const std::string text = std::string(at, 'A') + escape + std::string(300, '[') + "B";
      const std::string line = R"({"op":"ping","x":")" + text + R"("})";
      EXPECT_EQ(error_text(line), "<accepted>") << at << " " << escape;
      // The same string followed by 127 real arrays, 128 levels with the object. The refusal
      // proves that the scan notices the closing quote and resumes counting.
      const std::string deep = R"({"op":"ping","x":")" + text + R"(","y":)" +
                               std::string(127, '[') + std::string(127, ']') + "}";
      EXPECT_TRUE(error_text(deep).starts_with("recursion limit exceeded")) << at << " " << escape;
    }
  }
}

TEST(WorkerRequest, WriterKeepsEveryRequestOnOneLine) {
  EXPECT_EQ(line_of(rq::Ping{}), R"({"op":"ping"})");
  // The path holds a real newline and a quote. Both must leave as escapes, since a raw newline
  // would cut the request in two for a reader that works line by line.
  EXPECT_EQ(line_of(rq::VerifyModel{"a\nb\"c"}), R"({"op":"verify_model","path":"a\nb\"c"})");
  // Zero, empty text and the model triples are all written out; none is dropped for being empty,
  // because the parser requires these members. A triple is an array of three strings, not an
  // object.
  EXPECT_EQ(
      line_of(rq::Analyze{"h", 0, 0, "", {{"m", "p", "s"}}}),
      R"({"op":"analyze","photo_hash":"h","width":0,"height":0,"rgba_b64":"","enabled_models":[["m","p","s"]]})");
  // JSON has no number for NaN, so the writer puts null in its place.
  const std::string nan_line = line_of(
      rq::DenoiseNafnet{1, 1, "AAAA", std::numeric_limits<float>::quiet_NaN(), 512, "m", "k"});
  EXPECT_NE(nan_line.find(R"("strength":null)"), std::string::npos) << nan_line;
  // What the studio writes, the worker reads back as the same request (except the NaN, which
  // the worker refuses as malformed).
  const WorkerRequest samples[] = {
      rq::Analyze{"fp", 3, 2, "AAAA", {{"yunet_face_detector", "/m/y.onnx", "ab"}}},
      rq::InpaintLama{2, 2, "AAAA", "AA==", "/m/l.onnx", "k"},
      rq::DenoiseNafnet{2, 2, "AAAA", 1.0F, 768, "/m/n.onnx", "k"},
      rq::UnloadModule{"nafnet_denoise"}, rq::Shutdown{}};
  // Each sample must survive writing and parsing unchanged, which ties the member names and types
  // of the two directions together. A member added to one side alone would show up here.
  for (const WorkerRequest& r : samples) {
    auto back = parse_worker_request(line_of(r));
    // Prints the written line on failure, as that is the text the parser refused.
    ASSERT_TRUE(back) << line_of(r);
    EXPECT_EQ(*back, r);
  }
  // Null is not a valid strength, so a NaN is caught on reading instead of arriving as some other
  // number.
  EXPECT_FALSE(parse_worker_request(nan_line));
}

}  // namespace
}  // namespace zavren::provider_onnx_local

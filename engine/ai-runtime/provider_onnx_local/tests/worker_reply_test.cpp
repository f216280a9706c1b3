/*
 * Checks how one line of JSON from the worker becomes a WorkerResponse, and which error text a bad
 * line yields. Tables of named cases run through parse_worker_response and compare either the
 * parsed value or the error, which error_text flattens into a string. Separate tests pin the
 * nesting limit and send an analysis result through write_worker_response and back.
 */
#include "zavren/provider_onnx_local/worker_reply.hpp"

#include <gtest/gtest.h>

namespace zavren::provider_onnx_local {
namespace {

std::string error_text(std::string_view line) {
  // An accepted line gives a marker that matches no expected error, so a case that should be
  // refused fails with a readable text instead of touching the error of a successful result.
  auto r = parse_worker_response(line);
  if (r) return "<accepted>";
  return r.error().to_string();
}

TEST(WorkerReply, AcceptedForms) {
  struct Case {
    const char* name;
    std::string line;
    WorkerResponse expected;
  };
  const std::string pong_last =
      R"({"pid":42,"active_provider":"cpu","available_providers":["cuda","cpu"],"ort_version":"ONNX Runtime 1.31","op":"pong"})";
  // The tag may stand anywhere in an object but comes first in an array, where the members follow
  // by position. Unknown members are skipped, even nested ones. The largest pid, 4294967295, is
  // the top of the 32-bit unsigned range; one more is refused in the next test.
  const Case cases[] = {
      {"ok", "{\"op\":\"ok\"}\n", worker_reply::Ok{}},
      {"ok with extra members", R"({"op":"ok","extra":[1,{"a":null}]})", worker_reply::Ok{}},
      {"ok as array", R"(["ok"])", worker_reply::Ok{}},
      {"pong with the tag last", pong_last,
       worker_reply::Pong{42,
                          AiExecutionProvider::Cpu,
                          {AiExecutionProvider::Cuda, AiExecutionProvider::Cpu},
                          "ONNX Runtime 1.31"}},
      {"error with an unknown member", R"({"op":"error","note":1,"message":"boom"})",
       worker_reply::Error{"boom"}},
      {"error as array", R"(["error","boom"])", worker_reply::Error{"boom"}},
      {"largest pid",
       R"({"op":"pong","pid":4294967295,"active_provider":"direct_ml","available_providers":[],"ort_version":""})",
       worker_reply::Pong{4294967295u, AiExecutionProvider::DirectMl, {}, ""}},
      {"image result",
       R"({"op":"image_result","width":2,"height":1,"rgba_b64":"AAAA","provider":"cuda"})",
       worker_reply::ImageResult{2, 1, "AAAA", AiExecutionProvider::Cuda}},
      {"verified", R"({"provider":"core_ml","op":"verified"})",
       worker_reply::Verified{AiExecutionProvider::CoreMl}},
      {"white space and CRLF", "  \t{\"op\":\"ok\"}\r\n", worker_reply::Ok{}},
  };
  for (const Case& c : cases) {
    auto r = parse_worker_response(c.line);
    // ASSERT leaves the test here because the next line dereferences the result. The message
    // operands are evaluated only on failure, so error() is not called on a success.
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(WorkerReply, RefusedForms) {
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // a prefix when it ends with " at"
  };
  // Errors about the tag, the kind of the whole value or the JSON syntax carry a position; errors
  // about members, once the variant is known, do not, and are therefore written out in full. Array
  // lengths leave out the tag: ["error"] has length 0 and ["error","a","b"] has length 2. In the
  // trailing text case the object takes 11 characters, so the x is column 12. With "pong" and a
  // trailing x, the missing member is reported first.
  const Case cases[] = {
      {"no op", R"({"pid":1})", "missing field `op` at"},
      {"op twice", R"({"op":"ok","op":"ok"})", "duplicate field `op` at"},
      {"op case", R"({"op":"Pong"})",
       "unknown variant `Pong`, expected one of `pong`, `analyzed`, `verified`, `image_result`, "
       "`ok`, `error` at"},
      {"op spelling", R"({"op":"image-result"})",
       "unknown variant `image-result`, expected one of"},
      {"op not text", R"({"op":5})", "invalid type: integer `5`, expected variant identifier at"},
      {"float width",
       R"({"op":"image_result","width":512.0,"height":1,"rgba_b64":"","provider":"cpu"})",
       "invalid type: floating point `512.0`, expected u32"},
      {"negative pid",
       R"({"op":"pong","pid":-1,"active_provider":"cpu","available_providers":[],"ort_version":""})",
       "invalid value: integer `-1`, expected u32"},
      {"pid too large",
       R"({"op":"pong","pid":4294967296,"active_provider":"cpu","available_providers":[],"ort_version":""})",
       "invalid value: integer `4294967296`, expected u32"},
      {"first missing member", R"({"op":"pong","active_provider":"cpu","available_providers":[]})",
       "missing field `pid`"},
      {"repeated member", R"({"op":"error","message":"a","message":"b"})",
       "duplicate field `message`"},
      {"array too short", R"(["error"])",
       "invalid length 0, expected struct variant WorkerResponse::Error with 1 element"},
      {"array too long", R"(["error","a","b"])",
       "invalid length 2, expected 1 element in sequence"},
      {"ok with an element", R"(["ok",1])", "invalid length 1, expected 0 elements in sequence"},
      {"empty array", "[]", "missing field `op` at"},
      {"trailing characters", "{\"op\":\"ok\"}x", "trailing characters at line 1 column 12"},
      {"value refused before trailing text", "{\"op\":\"pong\"}x", "missing field `pid`"},
      {"a string", R"("ok")",
       "invalid type: string \"ok\", expected internally tagged enum WorkerResponse at"},
      {"null", "null", "invalid type: null, expected internally tagged enum WorkerResponse at"},
      {"only white space", " \r\n", "EOF while parsing a value at"},
      {"not JSON", "?", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const std::string got = error_text(c.line);
    // An expectation ending in " at" stops just before the position, so that the table need not
    // repeat line and column. One ending in "one of" likewise leaves out the list of variants.
    // Everything else must match to the last character.
    if (c.error.size() > 3 && c.error.ends_with(" at")) {
      // Searching backwards from index 0 can match only at the start, so 0 means that the text
      // begins with the expectation.
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.name << ": " << got;
    } else if (c.error.ends_with("one of")) {
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.name;
    }
  }
}

// The enclosing object counts as a level too: 126 arrays make 127 levels and pass, 127 arrays make
// 128 and are refused. The arrays sit in an ignored member, so skipped values are held to the
// limit as well.
TEST(WorkerReply, NestingLimit) {
  auto nested = [](int depth) {
    return R"({"op":"ok","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_worker_response(nested(126)));
  auto deep = parse_worker_response(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string().rfind("recursion limit exceeded", 0), 0u)
      << deep.error().to_string();
}

TEST(WorkerReply, AnalyzedCarriesTheResult) {
  // Members not set here keep their initial values and go through the same round trip.
  AiPhotoAnalysisResult r;
  r.photo_hash = std::string(64, 'f');
  r.width = 10;
  r.height = 20;
  r.engine_source = "x";
  r.mask_pack_gz_b64 = "H4sI";
  const std::string line = write_worker_response(worker_reply::Analyzed{r});
  // Pins the written form: the tag comes first and the result is a nested object, not members
  // spread beside the tag.
  EXPECT_EQ(line.rfind("{\"op\":\"analyzed\",\"result\":{", 0), 0u) << line;
  // The added newline stands for the line end that a reader may leave on the text; the parser has
  // to tolerate it.
  auto back = parse_worker_response(line + "\n");
  ASSERT_TRUE(back) << back.error().to_string();
  // std::get throws if the line came back as another variant, which also fails the test.
  EXPECT_EQ(std::get<worker_reply::Analyzed>(*back).result, r);
}

}  // namespace
}  // namespace zavren::provider_onnx_local

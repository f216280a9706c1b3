// The replies of the AI worker, one JSON object per line tagged by "op", and the studio's reader
// of one reply line. The reader accepts the members in any order (the tag may come last),
// skips unknown members, accepts the array form ["op", members...] and refuses everything else
// with the JSON reader's error texts.
//
// Thread safety: plain values; the reader keeps no state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"

namespace zavren::provider_onnx_local {

namespace worker_reply {
struct Pong {
  std::uint32_t pid = 0;
  AiExecutionProvider active_provider = AiExecutionProvider::Cpu;
  std::vector<AiExecutionProvider> available_providers;
  std::string ort_version;
  bool operator==(const Pong&) const = default;
};
struct Analyzed {
  AiPhotoAnalysisResult result;
  bool operator==(const Analyzed&) const = default;
};
struct Verified {
  AiExecutionProvider provider = AiExecutionProvider::Cpu;
  bool operator==(const Verified&) const = default;
};
struct ImageResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba_b64;  // decoded by the caller
  AiExecutionProvider provider = AiExecutionProvider::Cpu;
  bool operator==(const ImageResult&) const = default;
};
struct Ok {
  bool operator==(const Ok&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace worker_reply

using WorkerResponse =
    std::variant<worker_reply::Pong, worker_reply::Analyzed, worker_reply::Verified,
                 worker_reply::ImageResult, worker_reply::Ok, worker_reply::Error>;

// One reply line (its line feed may still be on it). The error's display text is what the
// exchange reports behind "AI worker decode error: ".
contracts::json::JsonResult<WorkerResponse> parse_worker_response(std::string_view line);

// The compact line of a reply (without the line feed), tag first.
std::string write_worker_response(const WorkerResponse& response);

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

template <>
struct RecordJson<provider_onnx_local::worker_reply::Pong> {
  using R = provider_onnx_local::worker_reply::Pong;
  static constexpr std::string_view name = "variant WorkerResponse::Pong";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::pid>("pid", Presence::Required),
      field<&R::active_provider>("active_provider", Presence::Required),
      field<&R::available_providers>("available_providers", Presence::Required),
      field<&R::ort_version>("ort_version", Presence::Required),
  };
};

template <>
struct RecordJson<provider_onnx_local::worker_reply::Analyzed> {
  using R = provider_onnx_local::worker_reply::Analyzed;
  static constexpr std::string_view name = "variant WorkerResponse::Analyzed";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::result>("result", Presence::Required)};
};

template <>
struct RecordJson<provider_onnx_local::worker_reply::Verified> {
  using R = provider_onnx_local::worker_reply::Verified;
  static constexpr std::string_view name = "variant WorkerResponse::Verified";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::provider>("provider", Presence::Required)};
};

template <>
struct RecordJson<provider_onnx_local::worker_reply::ImageResult> {
  using R = provider_onnx_local::worker_reply::ImageResult;
  static constexpr std::string_view name = "variant WorkerResponse::ImageResult";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::width>("width", Presence::Required),
      field<&R::height>("height", Presence::Required),
      field<&R::rgba_b64>("rgba_b64", Presence::Required),
      field<&R::provider>("provider", Presence::Required),
  };
};

template <>
struct RecordJson<provider_onnx_local::worker_reply::Ok> {
  using R = provider_onnx_local::worker_reply::Ok;
  static constexpr std::string_view name = "variant WorkerResponse::Ok";
  static constexpr bool has_record_default = false;
  static constexpr std::array<Field<R>, 0> fields{};
};

template <>
struct RecordJson<provider_onnx_local::worker_reply::Error> {
  using R = provider_onnx_local::worker_reply::Error;
  static constexpr std::string_view name = "variant WorkerResponse::Error";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::message>("message", Presence::Required)};
};

template <>
struct UnionJson<provider_onnx_local::WorkerResponse> {
  static constexpr std::string_view name = "WorkerResponse";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 6> names = {"pong",         "analyzed", "verified",
                                                            "image_result", "ok",       "error"};
};

}  // namespace zavren::contracts::json

// The requests the studio sends to the AI worker, one JSON object per line tagged by "op", with
// the reader the worker uses and the writer the studio uses. The reader accepts the members in
// any order (the tag may come last), skips members a request does not define, accepts the
// array form ["op", members...] and refuses everything else with the JSON reader's error texts.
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
#include "zavren/provider_onnx_local/module_selections.hpp"

namespace zavren::provider_onnx_local {

namespace worker_request {
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Analyze {
  std::string photo_hash;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba_b64;
  std::vector<EnabledModel> enabled_models;
  bool operator==(const Analyze&) const = default;
};
struct VerifyModel {
  std::string path;
  bool operator==(const VerifyModel&) const = default;
};
struct InpaintLama {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba_b64;
  std::string mask_b64;
  std::string model_path;
  std::string sha_key;
  bool operator==(const InpaintLama&) const = default;
};
struct DenoiseNafnet {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba_b64;
  float strength = 1.0F;
  std::uint32_t max_tile = 512;
  std::string model_path;
  std::string sha_key;
  bool operator==(const DenoiseNafnet&) const = default;
};
struct UnloadModule {
  std::string module_id;
  bool operator==(const UnloadModule&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
}  // namespace worker_request

using WorkerRequest =
    std::variant<worker_request::Ping, worker_request::Analyze, worker_request::VerifyModel,
                 worker_request::InpaintLama, worker_request::DenoiseNafnet,
                 worker_request::UnloadModule, worker_request::Shutdown>;

// One request line without its line end (JSON white space may stand around the object). The
// error's display text is what the worker answers behind "Malformed RPC request: ".
contracts::json::JsonResult<WorkerRequest> parse_worker_request(std::string_view line);

// Appends the compact line of a request (without the line feed), tag first.
void write_worker_request(std::string& out, const WorkerRequest& request);

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

template <>
struct RecordJson<provider_onnx_local::worker_request::Ping> {
  using R = provider_onnx_local::worker_request::Ping;
  static constexpr std::string_view name = "variant WorkerRequest::Ping";
  static constexpr bool has_record_default = false;
  static constexpr std::array<Field<R>, 0> fields{};
};

template <>
struct RecordJson<provider_onnx_local::worker_request::Analyze> {
  using R = provider_onnx_local::worker_request::Analyze;
  static constexpr std::string_view name = "variant WorkerRequest::Analyze";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::photo_hash>("photo_hash", Presence::Required),
      field<&R::width>("width", Presence::Required),
      field<&R::height>("height", Presence::Required),
      field<&R::rgba_b64>("rgba_b64", Presence::Required),
      field<&R::enabled_models>("enabled_models", Presence::Required),
  };
};

template <>
struct RecordJson<provider_onnx_local::worker_request::VerifyModel> {
  using R = provider_onnx_local::worker_request::VerifyModel;
  static constexpr std::string_view name = "variant WorkerRequest::VerifyModel";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::path>("path", Presence::Required)};
};

template <>
struct RecordJson<provider_onnx_local::worker_request::InpaintLama> {
  using R = provider_onnx_local::worker_request::InpaintLama;
  static constexpr std::string_view name = "variant WorkerRequest::InpaintLama";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::width>("width", Presence::Required),
      field<&R::height>("height", Presence::Required),
      field<&R::rgba_b64>("rgba_b64", Presence::Required),
      field<&R::mask_b64>("mask_b64", Presence::Required),
      field<&R::model_path>("model_path", Presence::Required),
      field<&R::sha_key>("sha_key", Presence::Required),
  };
};

template <>
struct RecordJson<provider_onnx_local::worker_request::DenoiseNafnet> {
  using R = provider_onnx_local::worker_request::DenoiseNafnet;
  static constexpr std::string_view name = "variant WorkerRequest::DenoiseNafnet";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::width>("width", Presence::Required),
      field<&R::height>("height", Presence::Required),
      field<&R::rgba_b64>("rgba_b64", Presence::Required),
      field<&R::strength>("strength", Presence::Required),
      field<&R::max_tile>("max_tile", Presence::Required),
      field<&R::model_path>("model_path", Presence::Required),
      field<&R::sha_key>("sha_key", Presence::Required),
  };
};

template <>
struct RecordJson<provider_onnx_local::worker_request::UnloadModule> {
  using R = provider_onnx_local::worker_request::UnloadModule;
  static constexpr std::string_view name = "variant WorkerRequest::UnloadModule";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::module_id>("module_id", Presence::Required)};
};

template <>
struct RecordJson<provider_onnx_local::worker_request::Shutdown> {
  using R = provider_onnx_local::worker_request::Shutdown;
  static constexpr std::string_view name = "variant WorkerRequest::Shutdown";
  static constexpr bool has_record_default = false;
  static constexpr std::array<Field<R>, 0> fields{};
};

template <>
struct UnionJson<provider_onnx_local::WorkerRequest> {
  static constexpr std::string_view name = "WorkerRequest";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 7> names = {
      "ping",           "analyze",       "verify_model", "inpaint_lama",
      "denoise_nafnet", "unload_module", "shutdown"};
};

}  // namespace zavren::contracts::json

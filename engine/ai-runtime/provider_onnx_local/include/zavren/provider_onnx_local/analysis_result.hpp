// The outcome of analysing one photo: faces, poses, preview pictures of the per-pixel maps, the
// packed mask pack and facts about the run. It travels as the worker's reply member "result", as
// the content of a mask cache file and, without "maskPackGzB64", in the analysis command's reply.
//
// Written compactly with the members in declaration order; the three previews are always written
// (null when absent) while "maskPackGzB64" is left out entirely when absent.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/json/writer.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"

namespace zavren::provider_onnx_local {

namespace detail {
// The members; AiPhotoAnalysisResult adds its own writer that leaves out an absent mask pack.
struct AnalysisResultMembers {
  std::string photo_hash;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool from_cache = false;
  AiExecutionProvider provider_used = AiExecutionProvider::Cpu;
  double inference_ms = 0.0;
  std::string engine_source;
  std::vector<AiFaceDetection> faces;
  std::vector<AiBodyPose> poses;
  std::optional<std::string> face_parsing_preview_url;
  std::optional<std::string> subject_matte_preview_url;
  std::optional<std::string> depth_map_preview_url;
  std::vector<std::string> active_modules_used;
  std::vector<std::string> warnings;
  std::optional<std::string> mask_pack_gz_b64;

  bool operator==(const AnalysisResultMembers&) const = default;
};
}  // namespace detail

struct AiPhotoAnalysisResult : detail::AnalysisResultMembers {
  // The compact JSON form.
  std::string write_json() const;
  // A whole text: one record with nothing but white space around it.
  static contracts::json::JsonResult<AiPhotoAnalysisResult> read_json(std::string_view text);
  // A value already scanned into a tree (errors carry no position).
  static contracts::json::JsonResult<AiPhotoAnalysisResult> read_content(
      const contracts::json::Value& value);

  bool operator==(const AiPhotoAnalysisResult&) const = default;
};

// "ONNX Runtime 1.31 · <provider label>".
std::string engine_source_for(AiExecutionProvider provider);

// The warning of a failed analysis stage, by module id ("bisenet_face_parsing" gives
// "BiSeNet 19-Zone Parsing: <error>"); an unknown module id gives "<id>: <error>".
std::string stage_warning(std::string_view module_id, std::string_view error_text);

}  // namespace zavren::provider_onnx_local

namespace zavren::contracts::json {

template <>
struct RecordJson<provider_onnx_local::detail::AnalysisResultMembers> {
  using R = provider_onnx_local::detail::AnalysisResultMembers;
  static constexpr std::string_view name = "AiPhotoAnalysisResult";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::photo_hash>("photoHash", Presence::Required),
      field<&R::width>("width", Presence::Required),
      field<&R::height>("height", Presence::Required),
      field<&R::from_cache>("fromCache", Presence::Required),
      field<&R::provider_used>("providerUsed", Presence::Required),
      field<&R::inference_ms>("inferenceMs", Presence::Required),
      field<&R::engine_source>("engineSource", Presence::Required),
      field<&R::faces>("faces", Presence::Required),
      field<&R::poses>("poses", Presence::Required),
      field<&R::face_parsing_preview_url>("faceParsingPreviewUrl", Presence::Optional),
      field<&R::subject_matte_preview_url>("subjectMattePreviewUrl", Presence::Optional),
      field<&R::depth_map_preview_url>("depthMapPreviewUrl", Presence::Optional),
      field<&R::active_modules_used>("activeModulesUsed", Presence::Required),
      field<&R::warnings>("warnings", Presence::Required),
      field<&R::mask_pack_gz_b64>("maskPackGzB64", Presence::Optional),
  };
};

template <>
struct PageForm<provider_onnx_local::AiPhotoAnalysisResult> {
  static constexpr PageType type = kPageType<provider_onnx_local::detail::AnalysisResultMembers>;
};

// Reads through the member table; writes the members in order but leaves out an absent
// "maskPackGzB64".
template <>
struct Codec<provider_onnx_local::AiPhotoAnalysisResult> {
  using R = provider_onnx_local::AiPhotoAnalysisResult;
  using Members = provider_onnx_local::detail::AnalysisResultMembers;
  template <class Source>
  static JsonResult<R> read_new(Source& src) {
    Members m = ZAVREN_TRY(RecordIo<Members>::read_new(src));
    return R{std::move(m)};
  }
  template <class Source>
  static JsonResult<void> read(Source& src, R& out) {
    out = ZAVREN_TRY(read_new(src));
    return {};
  }
  static void write(Writer& w, const R& r) {
    w.begin_object();
    for (const Field<Members>& f : RecordJson<Members>::fields) {
      if (f.key == "maskPackGzB64" && !r.mask_pack_gz_b64) continue;
      w.plain_key(f.key);
      f.write(w, r);
    }
    w.end_object();
  }
};

// Compiled once, in analysis_records.cpp.
extern template struct RecordIo<provider_onnx_local::detail::AnalysisResultMembers>;

}  // namespace zavren::contracts::json

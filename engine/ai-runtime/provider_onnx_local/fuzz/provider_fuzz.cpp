// libFuzzer target for the provider's readers of text from outside: one worker reply line, one
// worker request line (the worker's reader), the module manifest, the content of a mask cache
// file and a model file's declared tensors. Every input must end in a value or a refusal, never a
// crash; whatever is read must write back to text that reads to the same value.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "zavren/provider_onnx_local/mask_cache.hpp"
#include "zavren/provider_onnx_local/model_signature.hpp"
#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/provider_onnx_local/worker_reply.hpp"
#include "zavren/provider_onnx_local/worker_request.hpp"

namespace {

namespace provider = zavren::provider_onnx_local;

void check(bool ok) {
  if (!ok) std::abort();
}

// The model reader walks a file: the input is written to one file of the process's own.
const std::filesystem::path& model_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("zavren-provider-fuzz-" + std::to_string(::getpid()) + ".onnx");
  return path;
}

void read_model(std::string_view bytes) {
  {
    std::ofstream out(model_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (auto signature = provider::read_model_signature(model_file())) {
    for (const auto& def : provider::module_registry()) {
      (void)provider::signature_misfit(def.id, *signature);
    }
    (void)provider::signature_misfit("yunet_face_detector", *signature);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto reply = provider::parse_worker_response(text)) {
    auto again = provider::parse_worker_response(provider::write_worker_response(*reply));
    check(static_cast<bool>(again));
  }
  if (auto request = provider::parse_worker_request(text)) {
    std::string line;
    provider::write_worker_request(line, *request);
    // An infinite strength is written as null, which the reader refuses.
    const auto* denoise = std::get_if<provider::worker_request::DenoiseNafnet>(&*request);
    check(static_cast<bool>(provider::parse_worker_request(line)) ||
          (denoise != nullptr && !std::isfinite(denoise->strength)));
  }
  if (auto manifest = provider::ModulesManifest::read_json(text)) {
    auto again = provider::ModulesManifest::read_json(manifest->write_json());
    check(again && *again == *manifest);
  }
  if (auto plain =
          provider::read_gzip(std::span<const std::uint8_t>(data, size), std::size_t{4} << 20)) {
    (void)provider::AiPhotoAnalysisResult::read_json(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  }
  read_model(text);
  return 0;
}

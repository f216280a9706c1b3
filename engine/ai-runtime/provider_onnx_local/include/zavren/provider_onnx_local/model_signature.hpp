// The inputs and outputs an ONNX model file declares, read from the file's graph without
// loading the model, and the check of those against what the analysis stage or image model of
// a module feeds in and reads back. A model put in the wrong module's place (the face detector
// in the landmarks slot) is refused with the expected and the found tensors named, before it is
// installed and before a stage runs it.
//
// Thread safety: pure functions; the reader opens the file on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::provider_onnx_local {

// One declared graph input or output.
struct DeclaredTensor {
  std::string name;
  int element_type = 0;  // ONNX's element numbering (1 float32, 6 int32, 7 int64 ...); 0 unknown
  // The dimensions, -1 for a named or unset one; nothing when the graph declares no shape.
  std::optional<std::vector<std::int64_t>> shape;
  bool operator==(const DeclaredTensor&) const = default;
};

struct ModelSignature {
  std::vector<DeclaredTensor> inputs;  // the graph's inputs that no initializer feeds, in order
  std::vector<DeclaredTensor> outputs;
  bool operator==(const ModelSignature&) const = default;
};

// Reads the declared inputs and outputs of the model file at `path`. The file is walked, not
// loaded: weights are skipped. A file that is not an ONNX model (a malformed or cut-short
// encoding, no graph) is InvalidParameter "Not an ONNX model: {}"; an unreadable one Io
// "Cannot read ONNX file: {}".
Result<ModelSignature, contracts::EngineError> read_model_signature(
    const std::filesystem::path& path);

// Nothing when `signature` fits what the module's stage feeds and reads (the count, element
// types and fixed dimensions of its inputs; the names and element types of the outputs it
// looks up), else the sentence that says what was expected and what the model has. Module ids
// without a stage (none today) fit anything.
// `inputs_only` leaves the outputs out of the check.
std::optional<std::string> signature_misfit(std::string_view module_id,
                                            const ModelSignature& signature,
                                            bool inputs_only = false);

// The model file at `path` checked for `module_id`: InvalidParameter "The model does not fit
// the module '{id}': {misfit}" when it does not fit. A file that cannot be read as a model
// passes: whether a file is a model at all is the runtime's load check to say.
Result<void, contracts::EngineError> check_model_fits(std::string_view module_id,
                                                      const std::filesystem::path& path);

// The check a stage makes before it feeds the model: the same error when the inputs the file
// declares do not take what the stage feeds. A file that cannot be read passes, so the stage
// reports its own failure to load it; missing outputs (or none at all) are the stage's to report
// as it reads them.
Result<void, contracts::EngineError> check_stage_inputs(std::string_view module_id,
                                                        const std::filesystem::path& path);

}  // namespace zavren::provider_onnx_local

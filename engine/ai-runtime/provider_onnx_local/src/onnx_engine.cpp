/*
 * Opens the ONNX Runtime shared library at run time, creates one environment for the process and
 * runs models through it on the CPU. OnnxEngine::init loads the library and sets up the
 * environment, and must succeed before a session is built; build_cpu_session then turns a model
 * file into a ModelSession that knows its inputs and outputs. ModelSession::run wraps the caller's
 * buffers as tensors and returns a RunOutputs that owns the results. The shared g_runtime is set
 * up under g_runtime_mutex and read without it afterwards. Runtime calls that can fail return a
 * status object, which status_text converts and releases.
 */
#include "zavren/provider_onnx_local/onnx_engine.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "ort_api.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/trusted_path.hpp"

#ifndef ZAVREN_ONNXRUNTIME_BUILD_DIR
#define ZAVREN_ONNXRUNTIME_BUILD_DIR ""
#endif

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryName = "libonnxruntime.so.1";

// The loaded library and the process's environment; both last until the process ends (the
// runtime refuses a second environment in one process, so every engine shares this one).
struct Runtime {
  OnnxRuntimeInfo info;
  ort::Api api{nullptr};
  // Null until ensure_environment succeeds: loading the library alone fills only info and api.
  ort::OrtEnv* env = nullptr;
  ort::OrtMemoryInfo* cpu_memory = nullptr;
  ort::OrtAllocator* allocator = nullptr;
};

// Guards the loading of the library and the creation of the environment, not the later use of
// either.
std::mutex g_runtime_mutex;
// Set once by load_locked and never replaced or deleted, which is why sessions and outputs can
// reach it through rt() without the lock.
Runtime* g_runtime = nullptr;

// The status's text, releasing it; empty for success.
std::optional<std::string> status_text(const ort::Api& api, ort::OrtStatus* status) {
  if (status == nullptr) return std::nullopt;
  const char* message = api.get<ort::GetErrorMessage>()(status);
  // The message belongs to the status, so it has to be copied before the status is released.
  std::string text = message ? message : "unknown ONNX Runtime error";
  api.get<ort::ReleaseStatus>()(status);
  return text;
}

// Needs a loaded library: the pointer is dereferenced unchecked. Code that uses env, cpu_memory or
// allocator also needs ensure_environment to have succeeded.
const Runtime& rt() {
  return *g_runtime;
}

Result<Runtime*, EngineError> open_library(const std::string& path) {
  // RTLD_NOW resolves the symbols at once, so an unresolved function fails here and not in the
  // middle of a run; RTLD_LOCAL keeps the library's symbols from satisfying references in
  // libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Err(EngineError::Gpu(std::string(kOnnxRuntimeMissing)));
  auto get_base = reinterpret_cast<ort::GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
  const ort::OrtApiBase* base = get_base ? get_base() : nullptr;
  // Covers both a library without the entry point and an entry point that returns nothing.
  if (base == nullptr) {
    dlclose(handle);
    return Err(EngineError::Gpu(std::string(kOnnxRuntimeMissing)));
  }
  const void* table = nullptr;
  std::uint32_t version = ort::kWantedApiVersion;
  // The wanted version first, then the newest the library offers.
  for (; version >= ort::kOldestApiVersion && table == nullptr; --version) {
    table = base->GetApi(version);
    // Leaving by break skips the loop's decrement, so version still names the version that was
    // found when it is stored in api_version.
    if (table != nullptr) break;
  }
  if (table == nullptr) {
    dlclose(handle);
    return Err(EngineError::Gpu("ONNX Runtime library offers no usable API version"));
  }
  // From here the library handle is deliberately not kept: the library stays open for the life of
  // the process, since the function table points into it.
  auto* rt = new Runtime;
  rt->info.library_path = path;
  rt->info.version = base->GetVersionString ? base->GetVersionString() : "";
  rt->info.api_version = version;
  rt->api = ort::Api(table);
  return rt;
}

std::vector<std::string> library_candidates() {
  std::vector<std::string> out;
  std::error_code ec;
  // The directories are taken from the executable's real location, not from the working directory.
  // A failed read leaves ec set and skips these candidates.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const fs::path dir = exe.parent_path();
    // Order is priority, as load_locked takes the first that opens. For /opt/app/bin/worker the
    // directories are /opt/app/bin, /opt/app/bin/onnxruntime, /opt/app and /opt/app/onnxruntime.
    for (const fs::path& d :
         {dir, dir / "onnxruntime", dir.parent_path(), dir.parent_path() / "onnxruntime"}) {
      out.push_back((d / kLibraryName).string());
    }
  }
  if (std::string_view(ZAVREN_ONNXRUNTIME_BUILD_DIR).size() > 0) {
    // Added last, so a library placed near the executable is preferred to the one in the build
    // directory.
    out.push_back((fs::path(ZAVREN_ONNXRUNTIME_BUILD_DIR) / kLibraryName).string());
  }
  return out;
}

// The caller must hold g_runtime_mutex. Tries the candidates in order and keeps the first that
// opens; a failed one is passed over, so when none works the caller gets the general
// missing-library error and not the reason of a single candidate.
Result<OnnxRuntimeInfo, EngineError> load_locked(const std::vector<std::string>& candidates) {
  // Once a library is loaded the candidates are ignored, so a later call with another path still
  // gets the info of the first library.
  if (g_runtime != nullptr) return g_runtime->info;
  for (const std::string& path : candidates) {
    std::error_code ec;
    // The error_code overload makes an unreadable or absent path count as not a file instead of
    // throwing.
    if (!fs::is_regular_file(path, ec)) continue;
    // Opening a library runs its code in this process: one that another local user could have
    // placed or changed is never opened.
    const auto trusted = support::trusted_file(path);
    if (!trusted) {
      support::logger(support::LogTarget::OnnxEngine)
          .warn("Not loading {}: {}", path, trusted.error().text());
      continue;
    }
    // Opens the path that the check returned, not the candidate text it was given.
    auto rt = open_library(trusted->string());
    if (!rt) continue;
    g_runtime = rt.value();
    return g_runtime->info;
  }
  return Err(EngineError::Gpu(std::string(kOnnxRuntimeMissing)));
}

// Creates the environment once; later engines share it.
Result<void, EngineError> ensure_environment() {
  Runtime& rt = *g_runtime;
  if (rt.env != nullptr) return {};
  const ort::Api& api = rt.api;
  ort::OrtEnv* env = nullptr;
  if (auto e = status_text(
          api, api.get<ort::CreateEnv>()(ort::kLoggingLevelError, "ZavrenAIWorker", &env))) {
    return Err(EngineError::Gpu("ONNX Runtime init failed: " + *e));
  }
  // Done straight after creation, before any session exists; if it fails the environment is given
  // up, so no engine runs with the setting unapplied.
  if (auto e = status_text(api, api.get<ort::DisableTelemetryEvents>()(env))) {
    api.get<ort::ReleaseEnv>()(env);
    return Err(EngineError::Gpu("ONNX Runtime init failed: " + *e));
  }
  // Describes ordinary CPU memory; run passes it along when it wraps a caller's buffer as a
  // tensor.
  ort::OrtMemoryInfo* memory = nullptr;
  if (auto e = status_text(api, api.get<ort::CreateCpuMemoryInfo>()(
                                    ort::kArenaAllocator, ort::kMemTypeDefault, &memory))) {
    api.get<ort::ReleaseEnv>()(env);
    return Err(EngineError::Gpu("ONNX Runtime init failed: " + *e));
  }
  // This is the runtime's own default allocator, which is not ours to release, so no cleanup path
  // frees it.
  ort::OrtAllocator* allocator = nullptr;
  if (auto e = status_text(api, api.get<ort::GetAllocatorWithDefaultOptions>()(&allocator))) {
    api.get<ort::ReleaseMemoryInfo>()(memory);
    api.get<ort::ReleaseEnv>()(env);
    return Err(EngineError::Gpu("ONNX Runtime init failed: " + *e));
  }
  // Stored only after every step has succeeded, so a non-null env implies that cpu_memory and
  // allocator are set too; the early return above relies on this.
  rt.env = env;
  rt.cpu_memory = memory;
  rt.allocator = allocator;
  return {};
}

std::vector<std::string> available_providers(const ort::Api& api) {
  std::vector<std::string> out;
  char** list = nullptr;
  int count = 0;
  // A failed query gives an empty list and not an error, since the list is not needed to run on
  // the CPU.
  if (status_text(api, api.get<ort::GetAvailableProviders>()(&list, &count))) return out;
  for (int i = 0; i < count; ++i) {
    if (list[i] != nullptr) out.emplace_back(list[i]);
  }
  // The array and its strings belong to the runtime and go back through its own function, after
  // the names have been copied. Passing the result to status_text frees any error status.
  status_text(api, api.get<ort::ReleaseAvailableProviders>()(list, count));
  return out;
}

std::string provider_debug_name(AiExecutionProvider p) {
  switch (p) {
    case AiExecutionProvider::Cuda:
      return "Cuda";
    case AiExecutionProvider::DirectMl:
      return "DirectMl";
    case AiExecutionProvider::CoreMl:
      return "CoreMl";
    case AiExecutionProvider::Cpu:
      return "Cpu";
  }
  // Reached only by a value outside the enumerators, which the switch does not catch.
  return "Cpu";
}

TensorElement element_of(int type) {
  switch (type) {
    case ort::kElementFloat:
      return TensorElement::Float;
    case ort::kElementInt32:
      return TensorElement::Int32;
    // Every other element type is folded into Other, so a declared input or output of, say, 64-bit
    // integers is still listed but without its exact type.
    default:
      return TensorElement::Other;
  }
}

// Name, element type and shape of a declared input or output.
Result<TensorInfo, EngineError> describe(const ort::Api& api, ort::OrtSession* session,
                                         std::size_t index, bool input) {
  // Only a failure to read the name or the type info is an error. When the tensor details can't be
  // read, as for a value that is not a tensor, the element keeps its default and the shape stays
  // empty.
  TensorInfo info;
  char* name = nullptr;
  auto get_name =
      input ? api.get<ort::SessionGetInputName>() : api.get<ort::SessionGetOutputName>();
  if (auto e = status_text(api, get_name(session, index, rt().allocator, &name))) {
    return Err(EngineError::Gpu(*e));
  }
  info.name = name ? name : "";
  // The runtime allocated the name with this allocator, so it must be freed with the same one,
  // once it has been copied.
  if (name) status_text(api, api.get<ort::AllocatorFree>()(rt().allocator, name));
  ort::OrtTypeInfo* type_info = nullptr;
  auto get_type =
      input ? api.get<ort::SessionGetInputTypeInfo>() : api.get<ort::SessionGetOutputTypeInfo>();
  if (auto e = status_text(api, get_type(session, index, &type_info)))
    return Err(EngineError::Gpu(*e));
  const ort::OrtTensorTypeAndShapeInfo* tensor = nullptr;
  // The tensor view is borrowed from type_info, so type_info may be released only after the last
  // read through it.
  if (!status_text(api, api.get<ort::CastTypeInfoToTensorInfo>()(type_info, &tensor)) &&
      tensor != nullptr) {
    int element = 0;
    if (!status_text(api, api.get<ort::GetTensorElementType>()(tensor, &element))) {
      info.element = element_of(element);
    }
    std::size_t dims = 0;
    // The limit of 64 keeps an absurd count from driving the resize; beyond it the shape is left
    // empty. Dimensions the model leaves open are reported as negative numbers and kept as they
    // are.
    if (!status_text(api, api.get<ort::GetDimensionsCount>()(tensor, &dims)) && dims <= 64) {
      info.shape.resize(dims);
      if (status_text(api, api.get<ort::GetDimensions>()(tensor, info.shape.data(), dims))) {
        info.shape.clear();
      }
    }
  }
  api.get<ort::ReleaseTypeInfo>()(type_info);
  return info;
}

// The number of values a shape holds; nothing for a negative dimension or an overflow.
std::optional<std::size_t> shape_count(std::span<const std::int64_t> shape) {
  // Starting at 1 makes an empty shape a scalar with one value. The shape {1, 3, 224, 224} gives
  // 150528, and any zero dimension gives 0.
  std::size_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return std::nullopt;
    const auto u = static_cast<std::uint64_t>(d);
    // Divides before multiplying, so the overflow is found before it happens; the test for zero
    // avoids a division by zero.
    if (u != 0 && count > std::numeric_limits<std::size_t>::max() / u) return std::nullopt;
    count *= static_cast<std::size_t>(u);
  }
  return count;
}

}  // namespace

Result<OnnxRuntimeInfo, EngineError> load_onnx_runtime() {
  // load_locked does not lock for itself, so that init can hold the mutex across both loading and
  // environment creation.
  std::lock_guard lock(g_runtime_mutex);
  return load_locked(library_candidates());
}

Result<OnnxRuntimeInfo, EngineError> load_onnx_runtime_from(const std::string& library_path) {
  std::lock_guard lock(g_runtime_mutex);
  return load_locked({library_path});
}

// The result is never empty, and init depends on that when it takes the front element.
std::vector<AiExecutionProvider> engine_providers(std::span<const std::string> available) {
  // This engine adds no GPU provider of its own (the CUDA and DirectML provider libraries are
  // not part of the runtime it loads), so a provider is only listed when it can be used:
  // today that is the runtime's own CPU provider.
  (void)available;
  return {AiExecutionProvider::Cpu};
}

// ---- run outputs --------------------------------------------------------------------------------

RunOutputs::~RunOutputs() {
  // Without a runtime no value can have been created, so there is nothing to release and no table
  // to call through.
  if (g_runtime == nullptr) return;
  for (void* v : values_) {
    if (v) rt().api.get<ort::ReleaseValue>()(static_cast<ort::OrtValue*>(v));
  }
}
RunOutputs::RunOutputs(RunOutputs&& other) noexcept
    : names_(std::move(other.names_)), values_(std::move(other.values_)) {
  // The source must hold no values afterwards, or both destructors would release the same ones.
  other.values_.clear();
}
RunOutputs& RunOutputs::operator=(RunOutputs&& other) noexcept {
  if (this != &other) {
    // Moves the old values into a temporary that releases them at the end of this block; assigning
    // over values_ directly would drop the bare pointers and leak them.
    RunOutputs dropped(std::move(*this));
    names_ = std::move(other.names_);
    values_ = std::move(other.values_);
    other.values_.clear();
  }
  return *this;
}

// The index found is the one that shape and floats expect, because run fills names_ and values_ in
// the same order. With duplicate names the first wins.
std::optional<std::size_t> RunOutputs::find(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

// Rejects an index out of range, an empty slot and a value that is not a tensor, so floats can
// rely on it for these checks.
Result<std::vector<std::int64_t>, EngineError> RunOutputs::shape(std::size_t index) const {
  if (index >= values_.size() || values_[index] == nullptr)
    return Err(EngineError::Gpu("no value"));
  const ort::Api& api = rt().api;
  auto* value = static_cast<ort::OrtValue*>(values_[index]);
  int is_tensor = 0;
  if (auto e = status_text(api, api.get<ort::IsTensor>()(value, &is_tensor)))
    return Err(EngineError::Gpu(*e));
  if (!is_tensor) return Err(EngineError::Gpu("value is not a tensor"));
  ort::OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = status_text(api, api.get<ort::GetTensorTypeAndShape>()(value, &info))) {
    return Err(EngineError::Gpu(*e));
  }
  std::vector<std::int64_t> dims;
  std::size_t count = 0;
  // From here errors are collected and not returned at once, so that info is released on a single
  // path whatever fails.
  std::optional<std::string> error =
      status_text(api, api.get<ort::GetDimensionsCount>()(info, &count));
  // Checked before the resize, so the vector never grows past 64 entries on a count the runtime
  // reported.
  if (!error && count > 64) error = "tensor has too many dimensions";
  if (!error) {
    dims.resize(count);
    error = status_text(api, api.get<ort::GetDimensions>()(info, dims.data(), count));
  }
  api.get<ort::ReleaseTensorTypeAndShapeInfo>()(info);
  if (error) return Err(EngineError::Gpu(*error));
  return dims;
}

// Returns a view, not a copy: the span points into the tensor's own memory and is valid only while
// this object, or one it is moved into, still holds the value.
Result<std::span<const float>, EngineError> RunOutputs::floats(std::size_t index) const {
  // Runs first because it validates the index and the value; the cast and the calls below use
  // values_[index] without checking again.
  const std::vector<std::int64_t> dims = ZAVREN_TRY(shape(index));
  const ort::Api& api = rt().api;
  auto* value = static_cast<ort::OrtValue*>(values_[index]);
  ort::OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = status_text(api, api.get<ort::GetTensorTypeAndShape>()(value, &info))) {
    return Err(EngineError::Gpu(*e));
  }
  int element = 0;
  auto error = status_text(api, api.get<ort::GetTensorElementType>()(info, &element));
  api.get<ort::ReleaseTensorTypeAndShapeInfo>()(info);
  if (error) return Err(EngineError::Gpu(*error));
  // Reading any other element type through a float pointer would give meaningless numbers and
  // could run past the buffer, so it is refused.
  if (element != ort::kElementFloat) {
    return Err(EngineError::Gpu("tensor element type is " + std::to_string(element) + ", not f32"));
  }
  const std::optional<std::size_t> count = shape_count(dims);
  if (!count) return Err(EngineError::Gpu("tensor shape has a negative or oversized dimension"));
  void* data = nullptr;
  if (auto e = status_text(api, api.get<ort::GetTensorMutableData>()(value, &data))) {
    return Err(EngineError::Gpu(*e));
  }
  // A tensor with a zero dimension may have no buffer; a null pointer is an error only when values
  // are expected.
  if (data == nullptr && *count != 0) return Err(EngineError::Gpu("tensor has no data"));
  return std::span<const float>(static_cast<const float*>(data), *count);
}

// ---- sessions -----------------------------------------------------------------------------------

ModelSession::~ModelSession() {
  if (session_ != nullptr && g_runtime != nullptr) {
    // The session must be released through the same runtime that made it, which holds since
    // g_runtime is never replaced.
    rt().api.get<ort::ReleaseSession>()(static_cast<ort::OrtSession*>(session_));
  }
}
ModelSession::ModelSession(ModelSession&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      inputs_(std::move(other.inputs_)),
      outputs_(std::move(other.outputs_)) {}
ModelSession& ModelSession::operator=(ModelSession&& other) noexcept {
  if (this != &other) {
    // As in RunOutputs, the temporary takes over the old session and releases it at the end of the
    // block.
    ModelSession dropped(std::move(*this));
    session_ = std::exchange(other.session_, nullptr);
    inputs_ = std::move(other.inputs_);
    outputs_ = std::move(other.outputs_);
  }
  return *this;
}

// The first field of RunFailure is true when an input could not be turned into a tensor, and the
// index of that input then follows; it is false when the session is unusable or the run itself
// failed. The inputs and their buffers must stay alive for the whole call.
Result<RunOutputs, RunFailure> ModelSession::run(std::span<const InputTensor> inputs) {
  if (session_ == nullptr) return Err(RunFailure{false, "session is not loaded"});
  if (outputs_.empty()) return Err(RunFailure{false, "model declares no outputs"});
  const ort::Api& api = rt().api;
  std::vector<ort::OrtValue*> values;
  // Frees the tensor wrappers only; the numbers they point to belong to the caller. Each exit
  // after this point has to call it exactly once.
  auto release_inputs = [&] {
    for (ort::OrtValue* v : values) api.get<ort::ReleaseValue>()(v);
  };
  for (std::size_t at = 0; at < inputs.size(); ++at) {
    const InputTensor& in = inputs[at];
    // Anything other than Int32 is taken from the float buffer and passed on as float.
    const bool ints = in.element == TensorElement::Int32;
    const std::size_t held = ints ? in.ints.size() : in.values.size();
    const std::optional<std::size_t> count = shape_count(in.shape);
    // The runtime is handed a pointer and a shape, so the two must agree: shape {1, 4} with 3
    // values held is refused here, as is a negative or overflowing shape.
    if (!count || *count != held) {
      release_inputs();
      return Err(RunFailure{true,
                            "input " + in.name + " holds " + std::to_string(held) +
                                " values, its shape asks for another count",
                            at});
    }
    ort::OrtValue* value = nullptr;
    // The runtime only reads an input; the buffer stays the caller's.
    void* data = ints ? static_cast<void*>(const_cast<std::int32_t*>(in.ints.data()))
                      : static_cast<void*>(const_cast<float*>(in.values.data()));
    const std::size_t bytes = ints ? in.ints.size_bytes() : in.values.size_bytes();
    if (auto e =
            status_text(api, api.get<ort::CreateTensorWithDataAsOrtValue>()(
                                 rt().cpu_memory, data, bytes, in.shape.data(), in.shape.size(),
                                 ints ? ort::kElementInt32 : ort::kElementFloat, &value))) {
      release_inputs();
      return Err(RunFailure{true, *e, at});
    }
    values.push_back(value);
  }
  // These are bare pointers into the strings of inputs and outputs_, neither of which changes
  // before the run has finished.
  std::vector<const char*> input_names;
  for (const InputTensor& in : inputs) input_names.push_back(in.name.c_str());
  std::vector<const char*> output_names;
  for (const TensorInfo& out : outputs_) output_names.push_back(out.name.c_str());
  RunOutputs result;
  // A null slot asks the runtime to allocate that output itself. Storing them in result first
  // means its destructor releases whatever was produced if the run fails.
  result.values_.assign(outputs_.size(), nullptr);
  std::vector<const ort::OrtValue*> const_values(values.begin(), values.end());
  auto error = status_text(
      api, api.get<ort::Run>()(static_cast<ort::OrtSession*>(session_), nullptr, input_names.data(),
                               const_values.data(), const_values.size(), output_names.data(),
                               output_names.size(),
                               reinterpret_cast<ort::OrtValue**>(result.values_.data())));
  // Comes before the error check so that both outcomes free the wrappers.
  release_inputs();
  if (error) return Err(RunFailure{false, *error});
  // Every declared output is requested, in declaration order, so names_[i] belongs to values_[i].
  for (const TensorInfo& out : outputs_) result.names_.push_back(out.name);
  return result;
}

// ---- engine -------------------------------------------------------------------------------------

Result<std::unique_ptr<OnnxEngine>, EngineError> OnnxEngine::init() {
  // Held to the end of init, so two engines starting at once can't both load the library or create
  // the environment.
  std::lock_guard lock(g_runtime_mutex);
  OnnxRuntimeInfo info = ZAVREN_TRY(load_locked(library_candidates()));
  ZAVREN_TRY(ensure_environment());
  // Uses new directly because std::make_unique could not reach a constructor that is not public.
  std::unique_ptr<OnnxEngine> engine(new OnnxEngine);
  engine->runtime_ = std::move(info);
  const std::vector<std::string> available = available_providers(rt().api);
  engine->providers_ = engine_providers(available);
  engine->active_provider_ = engine->providers_.front();
  std::string names;
  for (AiExecutionProvider p : engine->providers_) {
    if (!names.empty()) names += ", ";
    names += provider_debug_name(p);
  }
  support::logger(support::LogTarget::OnnxEngine)
      .info(
          "Zavren Local ONNX Runtime Engine initialized (100% Offline, Zero Telemetry) "
          "provider={} available=[{}] ort_api={}",
          provider_debug_name(engine->active_provider_), names, engine->runtime_.api_version);
  return engine;
}

OnnxEngine::~OnnxEngine() = default;

Result<ModelSession, EngineError> OnnxEngine::build_cpu_session(const std::string& model_path) {
  // The runtime reads the path up to its first NUL, which would load another file than the one
  // named; and it would wait forever on a pipe or read a device without end.
  if (model_path.find('\0') != std::string::npos) {
    return Err(EngineError::Gpu("Failed loading ONNX model " + model_path +
                                ": the path holds a NUL character"));
  }
  // stat follows symbolic links, so a link to a regular file is accepted. A path that can't be
  // examined passes this check and is left for the runtime to report.
  if (struct stat st{}; ::stat(model_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Err(EngineError::Gpu("Failed loading ONNX model " + model_path + ": not a file"));
  }
  // Needs the environment from init, since CreateSession below is given rt().env.
  const ort::Api& api = rt().api;
  ort::OrtSessionOptions* options = nullptr;
  if (auto e = status_text(api, api.get<ort::CreateSessionOptions>()(&options))) {
    return Err(EngineError::Gpu("ORT session builder error: " + *e));
  }
  // The runtime's threads wait for work asleep instead of spinning after each run: spinning,
  // they hold every core for a while after the model has finished, just when the analysis
  // prepares its next input on the same cores.
  if (auto e = status_text(api, api.get<ort::AddSessionConfigEntry>()(
                                    options, "session.intra_op.allow_spinning", "0"))) {
    api.get<ort::ReleaseSessionOptions>()(options);
    return Err(EngineError::Gpu("ORT session builder error: " + *e));
  }
  ort::OrtSession* session = nullptr;
  auto error = status_text(
      api, api.get<ort::CreateSession>()(rt().env, model_path.c_str(), options, &session));
  // The session does not need the options once it has been created, so they are released here for
  // success and failure alike.
  api.get<ort::ReleaseSessionOptions>()(options);
  if (error) {
    return Err(EngineError::Gpu("Failed loading ONNX model " + model_path + ": " + *error));
  }
  ModelSession out;
  // From this point out owns the session, so the error return below releases it through the
  // destructor.
  out.session_ = session;
  std::size_t inputs = 0, outputs = 0;
  std::optional<std::string> e =
      status_text(api, api.get<ort::SessionGetInputCount>()(session, &inputs));
  if (!e) e = status_text(api, api.get<ort::SessionGetOutputCount>()(session, &outputs));
  // The test of e stops both loops at the first failure, so a session is returned only when every
  // input and output has been described.
  for (std::size_t i = 0; !e && i < inputs; ++i) {
    auto info = describe(api, session, i, true);
    if (!info)
      e = info.error().text();
    else
      out.inputs_.push_back(std::move(info).value());
  }
  for (std::size_t i = 0; !e && i < outputs; ++i) {
    auto info = describe(api, session, i, false);
    if (!info)
      e = info.error().text();
    else
      out.outputs_.push_back(std::move(info).value());
  }
  // A model whose inputs or outputs can't be described counts as not loaded, because run depends
  // on the output names gathered here.
  if (e) return Err(EngineError::Gpu("Failed loading ONNX model " + model_path + ": " + *e));
  return out;
}

Result<OnnxEngine::Entry, EngineError> OnnxEngine::build_model_session(
    const std::string& model_path) {
  // Only the CPU provider is ever listed (see engine_providers), so it is the one attempt.
  ModelSession session = ZAVREN_TRY(build_cpu_session(model_path));
  // The provider is stored beside the session so that engine_active_provider can report what the
  // session really runs on.
  return Entry{std::move(session), AiExecutionProvider::Cpu};
}

Result<OnnxEngine::Entry*, EngineError> OnnxEngine::cached_model_session(
    const std::string& module_id, const std::string& model_path, const std::string& sha_key) {
  // The lambda holds this and is handed to sessions_ as the way to build an entry from a path; a
  // failed build travels back as an error.
  return sessions_.get_or_create(module_id, model_path, sha_key,
                                 [this](const std::string& path) -> Result<Entry, EngineError> {
                                   return build_model_session(path);
                                 });
}

Result<OnnxEngine::Entry*, EngineError> OnnxEngine::cpu_fallback_session(
    const std::string& module_id, const std::string& model_path, const std::string& sha_key) {
  support::logger(support::LogTarget::OnnxEngine)
      .warn(
          "GPU EP failed during inference (likely VRAM limit); transparently falling back to "
          "CPU AVX2 module={}",
          module_id);
  // Builds straight through build_cpu_session, bypassing build_model_session, so the replacement
  // stays on the CPU even if that method later tries other providers.
  return sessions_.cpu_fallback(module_id, model_path, sha_key,
                                [this](const std::string& path) -> Result<Entry, EngineError> {
                                  ModelSession s = ZAVREN_TRY(build_cpu_session(path));
                                  return Entry{std::move(s), AiExecutionProvider::Cpu};
                                });
}

AiExecutionProvider OnnxEngine::engine_active_provider() const {
  // Prefers the provider of an existing session to the one chosen in init, which is reported only
  // while sessions_ has no first entry.
  if (const Entry* first = sessions_.first()) return first->provider;
  return active_provider_;
}

}  // namespace zavren::provider_onnx_local

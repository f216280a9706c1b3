// The part of ONNX Runtime's C function table that the engine uses, declared from the runtime's
// public API documentation. The table is reached through OrtGetApiBase()->GetApi(version); its
// entries keep their positions in every later version, so an entry is named by its index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavren::provider_onnx_local::ort {

// The runtime's objects are declared without a body, so the engine can hold only pointers to them.
// For OrtStatus a null pointer means success; a non-null one carries an error and must be handed
// to ReleaseStatus once its message has been read.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
// A value made by CreateTensorWithDataAsOrtValue uses the caller's buffer in place, so that buffer
// must stay alive and unmoved until the value is released.
struct OrtValue;
struct OrtMemoryInfo;
// Names returned by SessionGetInputName and SessionGetOutputName come from the allocator passed in
// and go back through AllocatorFree with that same allocator.
struct OrtAllocator;
struct OrtTypeInfo;
// One obtained through CastTypeInfoToTensorInfo belongs to its OrtTypeInfo and must not be
// released; one from GetTensorTypeAndShape belongs to the caller and needs
// ReleaseTensorTypeAndShapeInfo.
struct OrtTensorTypeAndShapeInfo;

// The version the engine is written for, and the oldest whose table holds every entry below.
inline constexpr std::uint32_t kWantedApiVersion = 31;
// The highest index used below is 130; adding an entry beyond it means checking this bound again.
inline constexpr std::uint32_t kOldestApiVersion = 5;

// The C interface has enums for these values and for the two below; here they cross as plain int,
// so the numbers must equal the runtime's own.
inline constexpr int kLoggingLevelError = 3;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;
inline constexpr int kElementFloat = 1;
inline constexpr int kElementInt32 = 6;

// The runtime fills this structure, so the order of its two members is part of the binary
// interface.
struct OrtApiBase {
  // Returns null when the library does not support the version asked for, so the result needs a
  // check before it goes into Api, which makes none.
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();

// Index and signature of each entry used.
template <std::size_t Index, class Fn>
struct Entry {
  // Counts pointer slots, not bytes: with 8-byte pointers, Run at index 9 lies 72 bytes into the
  // table.
  static constexpr std::size_t index = Index;
  using type = Fn;
};

using GetErrorMessage = Entry<2, const char* (*)(const OrtStatus*)>;
using CreateEnv = Entry<3, OrtStatus* (*)(int level, const char* log_id, OrtEnv** out)>;
using DisableTelemetryEvents = Entry<6, OrtStatus* (*)(const OrtEnv*)>;
using CreateSession = Entry<7, OrtStatus* (*)(const OrtEnv*, const char* model_path,
                                              const OrtSessionOptions*, OrtSession** out)>;
using Run = Entry<9, OrtStatus* (*)(OrtSession*, const OrtRunOptions*,
                                    const char* const* input_names, const OrtValue* const* inputs,
                                    std::size_t input_count, const char* const* output_names,
                                    std::size_t output_count, OrtValue** outputs)>;
using CreateSessionOptions = Entry<10, OrtStatus* (*)(OrtSessionOptions** out)>;
using SessionGetInputCount = Entry<30, OrtStatus* (*)(const OrtSession*, std::size_t* out)>;
using SessionGetOutputCount = Entry<31, OrtStatus* (*)(const OrtSession*, std::size_t* out)>;
using SessionGetInputTypeInfo =
    Entry<33, OrtStatus* (*)(const OrtSession*, std::size_t index, OrtTypeInfo** out)>;
using SessionGetOutputTypeInfo =
    Entry<34, OrtStatus* (*)(const OrtSession*, std::size_t index, OrtTypeInfo** out)>;
using SessionGetInputName =
    Entry<36, OrtStatus* (*)(const OrtSession*, std::size_t index, OrtAllocator*, char** out)>;
using SessionGetOutputName =
    Entry<37, OrtStatus* (*)(const OrtSession*, std::size_t index, OrtAllocator*, char** out)>;
using CreateTensorWithDataAsOrtValue =
    Entry<49, OrtStatus* (*)(const OrtMemoryInfo*, void* data, std::size_t data_bytes,
                             const std::int64_t* shape, std::size_t shape_len, int element_type,
                             OrtValue** out)>;
using IsTensor = Entry<50, OrtStatus* (*)(const OrtValue*, int* out)>;
using GetTensorMutableData = Entry<51, OrtStatus* (*)(OrtValue*, void** out)>;
using CastTypeInfoToTensorInfo =
    Entry<55, OrtStatus* (*)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo** out)>;
using GetTensorElementType = Entry<60, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int* out)>;
using GetDimensionsCount =
    Entry<61, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t* out)>;
using GetDimensions = Entry<62, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t* dims,
                                               std::size_t dims_len)>;
using GetTensorTypeAndShape =
    Entry<65, OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo** out)>;
using CreateCpuMemoryInfo =
    Entry<69, OrtStatus* (*)(int allocator_type, int mem_type, OrtMemoryInfo** out)>;
using AllocatorFree = Entry<76, OrtStatus* (*)(OrtAllocator*, void* p)>;
using GetAllocatorWithDefaultOptions = Entry<78, OrtStatus* (*)(OrtAllocator** out)>;
using ReleaseEnv = Entry<92, void (*)(OrtEnv*)>;
using ReleaseStatus = Entry<93, void (*)(OrtStatus*)>;
using ReleaseMemoryInfo = Entry<94, void (*)(OrtMemoryInfo*)>;
using ReleaseSession = Entry<95, void (*)(OrtSession*)>;
using ReleaseValue = Entry<96, void (*)(OrtValue*)>;
using ReleaseTypeInfo = Entry<98, void (*)(OrtTypeInfo*)>;
using ReleaseTensorTypeAndShapeInfo = Entry<99, void (*)(OrtTensorTypeAndShapeInfo*)>;
using ReleaseSessionOptions = Entry<100, void (*)(OrtSessionOptions*)>;
using GetAvailableProviders = Entry<125, OrtStatus* (*)(char*** out, int* count)>;
using ReleaseAvailableProviders = Entry<126, OrtStatus* (*)(char** list, int count)>;
using AddSessionConfigEntry =
    Entry<130, OrtStatus* (*)(OrtSessionOptions*, const char* key, const char* value)>;

// A loaded table.
class Api {
 public:
  // Keeps the pointer without copying the table, so the runtime library must stay loaded as long
  // as this object is used.
  explicit Api(const void* table) : table_(static_cast<void* const*>(table)) {}
  // E supplies both the slot and the signature: get<ReleaseStatus>() reads slot 93 and returns a
  // void (*)(OrtStatus*). No bound is checked at run time.
  template <class E>
  typename E::type get() const {
    // The cast accepts whatever signature the Entry declares; a mismatch with the runtime's
    // function still compiles and only shows when the call is made.
    return reinterpret_cast<typename E::type>(table_[E::index]);
  }

 private:
  void* const* table_;
};

}  // namespace zavren::provider_onnx_local::ort

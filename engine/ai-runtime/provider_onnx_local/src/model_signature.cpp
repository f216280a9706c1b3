// Reading a model's declared tensors from the ONNX file (a protocol-buffer encoding) and the
// table of what each module's stage needs.
#include "zavren/provider_onnx_local/model_signature.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <set>
#include <span>

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;
using contracts::EngineError;

namespace {

// ---- the encoding ------------------------------------------------------------------------------

// Field numbers of the ONNX messages read here.
constexpr std::uint32_t kModelGraph = 7;
// Initializers are read for their names alone: a graph may list a weight among its inputs too, and
// read_model_signature drops such entries.
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kGraphSparseInitializer = 15;
constexpr std::uint32_t kTensorName = 8;
constexpr std::uint32_t kSparseValues = 1;
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorTypeElement = 1;
constexpr std::uint32_t kTensorTypeShape = 2;
constexpr std::uint32_t kShapeDim = 1;
constexpr std::uint32_t kDimValue = 1;

// The low three bits of a field's key. A cast can produce numbers that have no enumerator here,
// such as 3 or 7; skip() falls through its switch for those and fails the read.
enum class Wire : std::uint32_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

// Names and other texts longer than this are no model's.
constexpr std::uint64_t kMaxText = 64 * 1024;
// Messages nest this deep at most in what is read (model, graph, value, type, shape, dim).
constexpr int kMaxDepth = 8;
// No model declares more inputs or outputs, no tensor more axes: a file that does is refused
// before the few bytes of each empty entry make the reader hold far more memory than the file.
constexpr std::size_t kMaxTensors = 100000;
constexpr std::size_t kMaxDims = 64;

// The file read forward within nested limits; a value that runs past its limit or past the end
// of the file fails the read.
class Reader {
 public:
  // The size is found by seeking to the end and back. open_ is set last, so open() is false both
  // for a file that cannot be opened and for one whose size cannot be told.
  explicit Reader(const fs::path& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    const std::streamoff size = in_.tellg();
    in_.seekg(0, std::ios::beg);
    if (size < 0 || !in_) return;
    size_ = static_cast<std::uint64_t>(size);
    open_ = true;
  }
  bool open() const { return open_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t pos() const { return pos_; }

  // Reads a base-128 number, lowest seven bits first; a set high bit means another byte follows.
  // The bytes 0xAC 0x02 give 44 + (2 << 7) = 300. Shifts run from 0 to 63, so a number that still
  // continues after its tenth byte fails.
  bool varint(std::uint64_t end, std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t byte = 0;
      if (!bytes(end, &byte, 1)) return false;
      out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  // A key holds the field number above three bits of wire type: the byte 0x3A is 58, so field 7
  // with wire type 2, the graph of a model. Field number 0 and numbers beyond 29 bits are refused.
  bool key(std::uint64_t end, std::uint32_t& field, Wire& wire) {
    std::uint64_t k = 0;
    if (!varint(end, k)) return false;
    const std::uint64_t f = k >> 3;
    if (f == 0 || f > 0x1FFFFFFF) return false;
    field = static_cast<std::uint32_t>(f);
    wire = static_cast<Wire>(k & 7);
    return true;
  }
  // The end of a length-delimited value that starts here.
  bool length(std::uint64_t end, std::uint64_t& value_end) {
    std::uint64_t n = 0;
    // n is compared with the room left instead of adding it to pos_ first, because a huge n would
    // wrap the sum round to a small, plausible end.
    if (!varint(end, n) || n > end - pos_) return false;
    value_end = pos_ + n;
    return true;
  }
  // Moves past a value without loading it. Length-delimited values, such as a tensor's weights,
  // cost one seek however large they are, so a big model is read quickly and with little memory.
  bool skip(Wire wire, std::uint64_t end) {
    std::uint64_t v = 0;
    switch (wire) {
      case Wire::Varint:
        return varint(end, v);
      case Wire::Fixed64:
        return seek(end, pos_ + 8);
      case Wire::Fixed32:
        return seek(end, pos_ + 4);
      case Wire::Bytes: {
        std::uint64_t value_end = 0;
        return length(end, value_end) && seek(end, value_end);
      }
    }
    return false;  // groups and unknown wire types
  }
  bool text(std::uint64_t end, std::string& out) {
    std::uint64_t value_end = 0;
    // The length is checked before the string is resized, so a false length in the file cannot ask
    // for a large allocation.
    if (!length(end, value_end) || value_end - pos_ > kMaxText) return false;
    out.resize(static_cast<std::size_t>(value_end - pos_));
    return bytes(end, out.data(), out.size());
  }
  // Moves the stream and pos_ together. pos_ is the reader's own count and is never taken from the
  // stream again, so a move that changed only one of them would make every later limit check
  // wrong.
  bool seek(std::uint64_t end, std::uint64_t to) {
    if (to > end || to > size_) return false;
    in_.seekg(static_cast<std::streamoff>(to));
    pos_ = to;
    return static_cast<bool>(in_);
  }

 private:
  // Needs pos_ <= end, since the unsigned subtraction would otherwise wrap to a huge number. The
  // rule holds because both this method and seek refuse to go past end.
  bool bytes(std::uint64_t end, void* out, std::size_t n) {
    if (n > end - pos_) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    if (!in_) return false;
    pos_ += n;
    return true;
  }

  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  bool open_ = false;
};

// Calls `on_field(field, wire)` for each field of the message that ends at `end`; the callback
// reads or skips the value and returns false on a malformed one.
template <class OnField>
bool each_field(Reader& r, std::uint64_t end, OnField&& on_field) {
  // An empty message starts at its own end, so it succeeds without a single callback. The callback
  // has to consume the value whole, because the next key is read from wherever it leaves the
  // reader.
  while (r.pos() < end) {
    std::uint32_t field = 0;
    Wire wire{};
    if (!r.key(end, field, wire) || !on_field(field, wire)) return false;
  }
  return r.pos() == end;
}

// A nested message: `body(end)` reads it; false when it is no message.
template <class Body>
bool nested(Reader& r, Wire wire, std::uint64_t end, int depth, Body&& body) {
  // The body gets the narrower end of its own value, so a field inside cannot read into the outer
  // message's next field. It must stop exactly there; the bodies in this code do so by returning
  // the result of each_field.
  std::uint64_t value_end = 0;
  if (wire != Wire::Bytes || depth > kMaxDepth || !r.length(end, value_end)) return false;
  return body(value_end);
}

// Collects one number per axis in file order. An axis with a symbolic name or no value becomes -1,
// so a shape of batch, 3, 512, 512 with a named batch is stored as {-1, 3, 512, 512}.
bool read_shape(Reader& r, std::uint64_t end, int depth, std::vector<std::int64_t>& dims) {
  return each_field(r, end, [&](std::uint32_t field, Wire wire) {
    if (field != kShapeDim) return r.skip(wire, end);
    if (dims.size() >= kMaxDims) return false;
    return nested(r, wire, end, depth + 1, [&](std::uint64_t dim_end) {
      std::int64_t value = -1;
      const bool ok = each_field(r, dim_end, [&](std::uint32_t f, Wire w) {
        if (f != kDimValue || w != Wire::Varint) return r.skip(w, dim_end);
        std::uint64_t v = 0;
        if (!r.varint(dim_end, v)) return false;
        // A negative int64 is encoded as an unsigned number above INT64_MAX; it is stored as -1
        // and so counts as a free axis.
        value = v <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(v) : -1;
        return true;
      });
      // The axis is stored even when no value was found, so the axes after it keep their positions
      // for the comparison in fits().
      dims.push_back(value);
      return ok;
    });
  });
}

bool read_tensor_type(Reader& r, std::uint64_t end, int depth, DeclaredTensor& t) {
  return each_field(r, end, [&](std::uint32_t field, Wire wire) {
    if (field == kTensorTypeElement && wire == Wire::Varint) {
      std::uint64_t v = 0;
      if (!r.varint(end, v)) return false;
      // Codes of 64 and above become 0, which element_text calls an unknown type and which matches
      // no stage's need.
      t.element_type = v < 64 ? static_cast<int>(v) : 0;
      return true;
    }
    if (field == kTensorTypeShape) {
      return nested(r, wire, end, depth + 1, [&](std::uint64_t shape_end) {
        // The shape is created before its axes are read. A shape present but without axes is
        // therefore rank 0, which fits() compares, while an absent shape stays unset, which fits()
        // accepts.
        t.shape.emplace();
        return read_shape(r, shape_end, depth + 1, *t.shape);
      });
    }
    return r.skip(wire, end);
  });
}

// Takes the name and then descends through the type to its tensor part. Other kinds of type, such
// as sequences, are skipped and leave the element type and shape of t as they were.
bool read_value_info(Reader& r, std::uint64_t end, int depth, DeclaredTensor& t) {
  return each_field(r, end, [&](std::uint32_t field, Wire wire) {
    if (field == kValueInfoName && wire == Wire::Bytes) return r.text(end, t.name);
    if (field != kValueInfoType) return r.skip(wire, end);
    return nested(r, wire, end, depth + 1, [&](std::uint64_t type_end) {
      return each_field(r, type_end, [&](std::uint32_t f, Wire w) {
        if (f != kTypeTensor) return r.skip(w, type_end);
        return nested(r, w, type_end, depth + 2, [&](std::uint64_t tensor_end) {
          return read_tensor_type(r, tensor_end, depth + 2, t);
        });
      });
    });
  });
}

// The name of an initializer (a TensorProto); its values are skipped.
bool read_tensor_name(Reader& r, std::uint64_t end, std::set<std::string>& names) {
  return each_field(r, end, [&](std::uint32_t field, Wire wire) {
    if (field != kTensorName || wire != Wire::Bytes) return r.skip(wire, end);
    std::string name;
    if (!r.text(end, name)) return false;
    names.insert(std::move(name));
    return true;
  });
}

// Inputs and outputs keep the file's order, which needs matched by position rely on. has_graph
// tells a file without any graph field from one whose graph is empty.
struct GraphTensors {
  std::vector<DeclaredTensor> inputs;
  std::vector<DeclaredTensor> outputs;
  std::set<std::string> initializers;
  bool has_graph = false;
};

bool read_graph(Reader& r, std::uint64_t end, int depth, GraphTensors& g) {
  return each_field(r, end, [&](std::uint32_t field, Wire wire) {
    switch (field) {
      case kGraphInput:
      case kGraphOutput:
        return nested(r, wire, end, depth + 1, [&](std::uint64_t value_end) {
          std::vector<DeclaredTensor>& tensors = field == kGraphInput ? g.inputs : g.outputs;
          DeclaredTensor t;
          // The count is checked before the entry is read, and an entry that fails is not stored;
          // either case fails the whole file.
          if (tensors.size() >= kMaxTensors || !read_value_info(r, value_end, depth + 1, t)) {
            return false;
          }
          tensors.push_back(std::move(t));
          return true;
        });
      case kGraphInitializer:
        return nested(r, wire, end, depth + 1, [&](std::uint64_t tensor_end) {
          return read_tensor_name(r, tensor_end, g.initializers);
        });
      case kGraphSparseInitializer:
        return nested(r, wire, end, depth + 1, [&](std::uint64_t sparse_end) {
          // A sparse initializer has no name field of its own at this level: its name is that of
          // the values tensor inside it, one message deeper.
          return each_field(r, sparse_end, [&](std::uint32_t f, Wire w) {
            if (f != kSparseValues) return r.skip(w, sparse_end);
            return nested(r, w, sparse_end, depth + 2, [&](std::uint64_t tensor_end) {
              return read_tensor_name(r, tensor_end, g.initializers);
            });
          });
        });
      default:
        return r.skip(wire, end);
    }
  });
}

// ---- the stages' needs -------------------------------------------------------------------------

constexpr int kFloat = 1;
// Element codes as ONNX numbers them, and also positions in the name table of element_text: 1 is
// float32, 6 is int32.
constexpr int kInt32 = 6;
// The same -1 that read_shape stores for an axis without a fixed size, so fits() can treat a free
// axis alike on both sides.
constexpr std::int64_t kAny = -1;

struct TensorNeed {
  std::string_view name;  // empty: any name (the stage takes the tensor by position)
  int element = kFloat;
  std::span<const std::int64_t> dims = {};  // empty: the rank is not fixed; kAny: a free axis
};

// The spans only view the constant arrays below, which live as long as the program. A need built
// over a temporary array would be left dangling.
struct StageNeeds {
  std::string_view module_id;
  std::span<const TensorNeed> inputs;   // exactly these, in this order
  std::span<const TensorNeed> outputs;  // unnamed ones by position, named ones anywhere
};

// Batch 1, three channels, any height and width. A file that declares a free batch fits, and one
// that declares a batch of 4 does not.
constexpr std::array<std::int64_t, 4> kNchwAny = {1, 3, kAny, kAny};
constexpr std::array<std::int64_t, 4> kNhwcAny = {1, kAny, kAny, 3};
constexpr std::array<std::int64_t, 4> kYunetIn = {1, 3, kAny, kAny};
constexpr std::array<std::int64_t, 4> kLandmarksIn = {1, 256, 256, 3};
constexpr std::array<std::int64_t, 4> kParsingIn = {1, 3, 512, 512};
constexpr std::array<std::int64_t, 4> kLamaImage = {1, 3, 512, 512};
constexpr std::array<std::int64_t, 4> kLamaMask = {1, 1, 512, 512};

// Asks only that a first output exists and is float32; its shape and any further outputs are not
// looked at.
constexpr std::array<TensorNeed, 1> kFirstFloatOut = {{{"", kFloat}}};
constexpr std::array<TensorNeed, 1> kYunetInputs = {{{"input", kFloat, kYunetIn}}};
// These are found by name, so the file may list them in any order and among others. Each must be
// float32, the default of TensorNeed, with any shape.
constexpr std::array<TensorNeed, 12> kYunetOutputs = {{
    {"cls_8"},
    {"obj_8"},
    {"bbox_8"},
    {"kps_8"},
    {"cls_16"},
    {"obj_16"},
    {"bbox_16"},
    {"kps_16"},
    {"cls_32"},
    {"obj_32"},
    {"bbox_32"},
    {"kps_32"},
}};
constexpr std::array<TensorNeed, 1> kLandmarksInputs = {{{"", kFloat, kLandmarksIn}}};
constexpr std::array<TensorNeed, 1> kParsingInputs = {{{"", kFloat, kParsingIn}}};
constexpr std::array<TensorNeed, 1> kImageInputs = {{{"", kFloat, kNchwAny}}};
// Unlike the other stages, this one needs int32 pixels with the channels on the last axis.
constexpr std::array<TensorNeed, 1> kPoseInputs = {{{"", kInt32, kNhwcAny}}};
// The order matters because both are matched by position. A file that declares the one-channel
// tensor first is refused on axis 1, where 3 is needed and 1 is found.
constexpr std::array<TensorNeed, 2> kLamaInputs = {
    {{"", kFloat, kLamaImage}, {"", kFloat, kLamaMask}}};

// A module id that has no row here is not checked at all: signature_misfit then reports no misfit.
// A new stage needs its row before its models are compared.
constexpr std::array<StageNeeds, 8> kStageNeeds = {{
    {"yunet_face_detector", kYunetInputs, kYunetOutputs},
    {"mediapipe_face_landmarker", kLandmarksInputs, kFirstFloatOut},
    {"bisenet_face_parsing", kParsingInputs, kFirstFloatOut},
    {"birefnet_subject_matte", kImageInputs, kFirstFloatOut},
    {"rtmpose_body", kPoseInputs, kFirstFloatOut},
    {"depth_anything_v2_small", kImageInputs, kFirstFloatOut},
    {"lama_inpaint", kLamaInputs, kFirstFloatOut},
    {"nafnet_denoise", kImageInputs, kFirstFloatOut},
}};

// The table is indexed by element code, so its order must not change. Codes beyond it are printed
// as numbers: 20 gives "element type 20".
std::string element_text(int element) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "an unknown type", "float32", "uint8",   "int8",    "uint16",  "int16",
      "int32",           "int64",   "string",  "bool",    "float16", "float64",
      "uint32",          "uint64",  "complex", "complex", "bfloat16"};
  if (element >= 0 && static_cast<std::size_t>(element) < kNames.size()) {
    return std::string(kNames[static_cast<std::size_t>(element)]);
  }
  return "element type " + std::to_string(element);
}

// Negative axes are shown as a question mark: {1, 3, -1, -1} becomes "[1, 3, ?, ?]".
std::string dims_text(std::span<const std::int64_t> dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) out += ", ";
    out += dims[i] < 0 ? std::string("?") : std::to_string(dims[i]);
  }
  return out + "]";
}

std::string need_text(const TensorNeed& need) {
  std::string out = element_text(need.element);
  if (!need.dims.empty()) out += " " + dims_text(need.dims);
  return out;
}

std::string tensor_text(const DeclaredTensor& t) {
  std::string out = "'" + t.name + "' " + element_text(t.element_type);
  if (t.shape) out += " " + dims_text(*t.shape);
  return out;
}

std::string tensors_text(const std::vector<DeclaredTensor>& tensors) {
  if (tensors.empty()) return "none";
  std::string out;
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    if (i > 0) out += ", ";
    out += tensor_text(tensors[i]);
  }
  return out;
}

// A declared shape fits when it has the needed rank and every fixed axis is free or equal.
// A shape the graph leaves undeclared is taken on trust, as the runtime does.
bool fits(const TensorNeed& need, const DeclaredTensor& t) {
  // The element type is compared before the shape, so a tensor with an undeclared shape is still
  // refused when its type is wrong.
  if (t.element_type != need.element) return false;
  if (need.dims.empty() || !t.shape) return true;
  if (t.shape->size() != need.dims.size()) return false;
  for (std::size_t i = 0; i < need.dims.size(); ++i) {
    const std::int64_t want = need.dims[i];
    const std::int64_t has = (*t.shape)[i];
    // For a need of {1, 3, 512, 512}, a declared {-1, 3, 512, 512} fits, while {1, 3, 256, 256}
    // fails at the third axis.
    if (want != kAny && has != kAny && want != has) return false;
  }
  return true;
}

std::string count_text(std::size_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

// Returns the text of the first mismatch, or nothing when the inputs fit. The counts are compared
// first, which lets the loop below index both lists with the same i.
std::optional<std::string> input_misfit(const StageNeeds& needs, const ModelSignature& s) {
  if (s.inputs.size() != needs.inputs.size()) {
    std::string expected;
    for (const TensorNeed& n : needs.inputs) {
      expected += (expected.empty() ? "" : ", ") + need_text(n);
    }
    return "it takes " + count_text(needs.inputs.size(), "input") + " (" + expected +
           "), the file has " + count_text(s.inputs.size(), "input") + " (" +
           tensors_text(s.inputs) + ")";
  }
  for (std::size_t i = 0; i < needs.inputs.size(); ++i) {
    const TensorNeed& need = needs.inputs[i];
    const DeclaredTensor& t = s.inputs[i];
    const bool name_ok = need.name.empty() || need.name == t.name;
    if (name_ok && fits(need, t)) continue;
    std::string expected = need.name.empty() ? std::string() : "'" + std::string(need.name) + "' ";
    return "input " + std::to_string(i + 1) + " should be " + expected + need_text(need) +
           ", the file has " + tensor_text(t);
  }
  return std::nullopt;
}

// Checks only the outputs the stage needs, so extra ones do no harm. A missing output and one of
// the wrong type or shape end in the same message, which lists all the file's outputs.
std::optional<std::string> output_misfit(const StageNeeds& needs, const ModelSignature& s) {
  for (std::size_t i = 0; i < needs.outputs.size(); ++i) {
    const TensorNeed& need = needs.outputs[i];
    const DeclaredTensor* found = nullptr;
    if (need.name.empty()) {
      // An unnamed need takes the output at its own position; when the file has fewer outputs,
      // found stays null and the need counts as unmet.
      if (i < s.outputs.size()) found = &s.outputs[i];
    } else {
      for (const DeclaredTensor& t : s.outputs) {
        if (t.name == need.name) found = &t;
      }
    }
    if (found != nullptr && fits(need, *found)) continue;
    const std::string wanted = need.name.empty() ? "output " + std::to_string(i + 1) + " should be "
                                                 : "an output '" + std::string(need.name) + "' of ";
    return wanted + need_text(need) + " is needed, the file's outputs are " +
           tensors_text(s.outputs);
  }
  return std::nullopt;
}

}  // namespace

// Fails with an I/O error when the file cannot be opened, and with an invalid parameter when the
// encoding is broken or no graph is found. An empty file is of the second kind: it has no
// malformed field, but no graph either.
Result<ModelSignature, EngineError> read_model_signature(const fs::path& path) {
  Reader r(path);
  if (!r.open()) {
    return Err(EngineError::Io("Cannot read ONNX file: " + path.string()));
  }
  GraphTensors graph;
  const std::uint64_t end = r.size();
  const bool ok = each_field(r, end, [&](std::uint32_t field, Wire wire) {
    if (field != kModelGraph) return r.skip(wire, end);
    graph.has_graph = true;
    return nested(r, wire, end, 1,
                  [&](std::uint64_t graph_end) { return read_graph(r, graph_end, 1, graph); });
  });
  if (!ok || !graph.has_graph) {
    return Err(EngineError::InvalidParameter("Not an ONNX model: " + path.string()));
  }
  ModelSignature signature;
  // The filter runs after the whole graph is read, since an initializer may stand after the input
  // of the same name. What remains are the inputs a caller has to feed, still in file order.
  for (DeclaredTensor& t : graph.inputs) {
    if (!graph.initializers.contains(t.name)) signature.inputs.push_back(std::move(t));
  }
  signature.outputs = std::move(graph.outputs);
  return signature;
}

// Inputs are checked before outputs and only the first mismatch is reported. With inputs_only the
// outputs are not compared, and an empty result means that nothing was found to object to.
std::optional<std::string> signature_misfit(std::string_view module_id,
                                            const ModelSignature& signature, bool inputs_only) {
  for (const StageNeeds& needs : kStageNeeds) {
    if (needs.module_id != module_id) continue;
    if (auto misfit = input_misfit(needs, signature)) return misfit;
    if (inputs_only) return std::nullopt;
    return output_misfit(needs, signature);
  }
  return std::nullopt;
}

namespace {

Result<void, EngineError> misfit_error(std::string_view module_id,
                                       const std::optional<std::string>& misfit) {
  if (!misfit) return {};
  return Err(EngineError::InvalidParameter(std::string("The model does not fit the module '")
                                               .append(module_id)
                                               .append("': ")
                                               .append(*misfit)));
}

}  // namespace

// Only a signature that was read and disagrees with the stage is an error. A file that cannot be
// read or parsed passes this check, so success does not prove that the file is a usable model.
Result<void, EngineError> check_model_fits(std::string_view module_id, const fs::path& path) {
  auto signature = read_model_signature(path);
  if (!signature) return {};
  return misfit_error(module_id, signature_misfit(module_id, *signature));
}

// Compares the inputs alone, so a file whose outputs differ from the stage's needs still passes
// here, while check_model_fits would refuse it.
Result<void, EngineError> check_stage_inputs(std::string_view module_id, const fs::path& path) {
  auto signature = read_model_signature(path);
  // A model that declares no outputs is refused by the run itself, before any input is made.
  if (!signature || signature->outputs.empty()) return {};
  return misfit_error(module_id, signature_misfit(module_id, *signature, true));
}

}  // namespace zavren::provider_onnx_local

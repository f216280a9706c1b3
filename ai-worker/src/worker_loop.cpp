#include "zavren/ai_worker/worker_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/image_models.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::ai_worker {

namespace pol = provider_onnx_local;
namespace req = provider_onnx_local::worker_request;
namespace rep = provider_onnx_local::worker_reply;
using contracts::EngineError;
using contracts::ImageRgba8;
using pol::WorkerResponse;

namespace {

constexpr std::string_view kSerializationError =
    R"({"op":"error","message":"response serialization error"})";

WorkerResponse error_reply(std::string message) {
  return rep::Error{std::move(message)};
}

WorkerResponse engine_error(const EngineError& e) {
  return error_reply(e.to_string());
}

// The Unicode White_Space set in UTF-8: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t white_space_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  if (b(0) == 0x20 || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (left >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left >= 3 && b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (left >= 3 && b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  if (left >= 3 && b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (left >= 3 && b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

bool is_blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t n = white_space_length(line, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Result<ImageRgba8, WorkerResponse> decode_image(std::uint32_t width, std::uint32_t height,
                                                std::vector<std::uint8_t> bytes) {
  auto image = ImageRgba8::from_raw(width, height, std::move(bytes));
  if (!image) return Err(engine_error(image.error()));
  return std::move(image).value();
}

// The reply for an image model's run: the size is the result's own, and its pixels are released
// as soon as their text is built.
WorkerResponse image_result(Result<pol::ImageModelResult, EngineError> r) {
  if (!r) return engine_error(r.error());
  pol::ImageModelResult done = std::move(r).value();
  rep::ImageResult out;
  out.width = done.image.width();
  out.height = done.image.height();
  out.rgba_b64 = support::encode_base64(done.image.data());
  out.provider = done.provider;
  return out;
}

WorkerResponse pong(const OnnxEngine& engine) {
  rep::Pong pong;
  pong.pid = static_cast<std::uint32_t>(::getpid());
  pong.active_provider = engine.engine_active_provider();
  pong.available_providers = engine.providers();
  pong.ort_version = pol::default_ort_version_text();
  return pong;
}

}  // namespace

WorkerResponse handle_request(OnnxEngine& engine, pol::WorkerRequest request) {
  return std::visit(
      [&](auto&& r) -> WorkerResponse {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, req::Ping>) {
          return pong(engine);
        } else if constexpr (std::is_same_v<T, req::Analyze>) {
          auto bytes = support::decode_base64(r.rgba_b64);
          std::string().swap(r.rgba_b64);
          if (!bytes) return error_reply("Base64 image decode failed: " + bytes.error().text());
          auto image = decode_image(r.width, r.height, std::move(bytes).value());
          if (!image) return std::move(image).error();
          return rep::Analyzed{pol::run_analysis_pipeline(engine, std::move(r.photo_hash), *image,
                                                          r.enabled_models)};
        } else if constexpr (std::is_same_v<T, req::VerifyModel>) {
          auto entry = engine.build_model_session(r.path);
          if (!entry) return engine_error(entry.error());
          return rep::Verified{entry->provider};
        } else if constexpr (std::is_same_v<T, req::InpaintLama>) {
          auto bytes = support::decode_base64(r.rgba_b64);
          auto mask = support::decode_base64(r.mask_b64);
          std::string().swap(r.rgba_b64);
          std::string().swap(r.mask_b64);
          if (!bytes || !mask) return error_reply("Base64 decode failed for LaMa request");
          if (auto sized = pol::check_lama_mask(r.width, r.height, mask->size()); !sized)
            return engine_error(sized.error());
          auto image = decode_image(r.width, r.height, std::move(bytes).value());
          if (!image) return std::move(image).error();
          return image_result(
              pol::run_lama_inpaint(engine, r.model_path, r.sha_key, *image, *mask));
        } else if constexpr (std::is_same_v<T, req::DenoiseNafnet>) {
          auto bytes = support::decode_base64(r.rgba_b64);
          std::string().swap(r.rgba_b64);
          if (!bytes)
            return error_reply("Base64 decode failed for NAFNet request: " + bytes.error().text());
          auto image = decode_image(r.width, r.height, std::move(bytes).value());
          if (!image) return std::move(image).error();
          return image_result(pol::run_nafnet_denoise(engine, r.model_path, r.sha_key, *image,
                                                      r.strength, r.max_tile));
        } else if constexpr (std::is_same_v<T, req::UnloadModule>) {
          engine.remove_cached_session(r.module_id);
          return rep::Ok{};
        } else {
          return rep::Ok{};
        }
      },
      std::move(request));
}

WorkerResponse answer_line(OnnxEngine& engine, std::string_view line, bool& shutdown) {
  auto request = pol::parse_worker_request(line);
  if (!request) return error_reply("Malformed RPC request: " + request.error().to_string());
  shutdown = std::holds_alternative<req::Shutdown>(*request);
  return handle_request(engine, std::move(request).value());
}

std::string reply_line(const WorkerResponse& reply) {
  std::string line;
  line.reserve(128);
  try {
    line = pol::write_worker_response(reply);
  } catch (const std::exception&) {
    line.assign(kSerializationError);
  }
  line.push_back('\n');
  return line;
}

namespace {

// Reads the input in chunks and hands out one line at a time. The buffer grows without being
// cleared first: a request line that carries a whole image is read once into it and handed out
// as a view.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { std::free(data_); }

  // A line without its ending, valid until the next call or release(); nothing at the end of
  // the input, on a read error or when no memory is left for the line.
  std::optional<std::string_view> next() {
    drop_consumed();
    std::size_t scanned = 0;
    for (;;) {
      const void* found =
          scanned < size_ ? std::memchr(data_ + scanned, '\n', size_ - scanned) : nullptr;
      if (found != nullptr) {
        const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data_);
        consumed_ = lf + 1;
        return trimmed(std::string_view(data_, lf));
      }
      scanned = size_;
      if (ended_) {
        if (size_ == 0) return std::nullopt;
        consumed_ = size_;
        return trimmed(std::string_view(data_, size_));
      }
      if (capacity_ - size_ < kChunk && !grow(size_ + kChunk)) return std::nullopt;
      const ssize_t n = ::read(fd_, data_ + size_, capacity_ - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      size_ += static_cast<std::size_t>(n);
      if (n == 0) ended_ = true;
    }
  }

  // The line handed out is done with: a buffer grown for a line longer than a working-size
  // photo's (a 2560-pixel image's line is about 23 MB) is freed when nothing of the next line
  // has arrived yet; a smaller one is kept, so the next such request is read into pages that
  // are already there instead of growing a fresh buffer again.
  void release() {
    drop_consumed();
    if (size_ == 0 && capacity_ > kKeptBytes) {
      std::free(data_);
      data_ = nullptr;
      capacity_ = 0;
    }
  }

 private:
  static std::string_view trimmed(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  void drop_consumed() {
    if (consumed_ == 0) return;
    std::memmove(data_, data_ + consumed_, size_ - consumed_);
    size_ -= consumed_;
    consumed_ = 0;
  }

  bool grow(std::size_t at_least) {
    std::size_t capacity = std::max<std::size_t>(capacity_ * 2, at_least);
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }

  static constexpr std::size_t kChunk = 1024 * 1024;
  static constexpr std::size_t kKeptBytes = std::size_t{32} << 20;
  int fd_;
  char* data_ = nullptr;
  std::size_t size_ = 0;      // bytes read
  std::size_t capacity_ = 0;  // bytes allocated
  std::size_t consumed_ = 0;  // bytes of the line handed out, with its line feed
  bool ended_ = false;
};

void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reply is lost; the loop goes on
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void run_worker(int input_fd, int output_fd, const EngineFactory& make_engine) {
  auto engine = make_engine();
  if (!engine) {
    write_all(output_fd, reply_line(engine_error(engine.error())));
    return;
  }
  LineReader reader(input_fd);
  for (;;) {
    std::optional<std::string_view> line = reader.next();
    if (!line || !contracts::is_valid_utf8(*line)) break;
    if (is_blank(*line)) continue;
    bool shutdown = false;
    std::string out;
    {
      WorkerResponse reply = answer_line(**engine, *line, shutdown);
      reader.release();
      out = reply_line(reply);
    }
    write_all(output_fd, out);
    if (shutdown) break;
  }
}

}  // namespace zavren::ai_worker

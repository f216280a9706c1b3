#include "zavren/bridge_records/command_args.hpp"

namespace zavren::bridge_records {

const json::Value* InvokePayload::find(std::string_view key) const {
  return args_ ? args_->find(key) : nullptr;
}

std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view detail) {
  std::string out;
  out.reserve(40 + key.size() + command.size() + detail.size());
  out.append("invalid args `").append(key).append("` for command `").append(command);
  out.append("`: ").append(detail);
  return out;
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return std::string("command ").append(command).append(" missing required key ").append(key);
}

std::string bytes_body_detail(std::string_view command, std::string_view key) {
  return std::string("command ")
      .append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
}

bool is_safe_id(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

ArgResult<float> read_f32_arg(const ArgRef& a) {
  auto r = read_arg<Finite<float>>(a);
  if (!r) return Err(std::move(r).error());
  return r->value;
}

ArgResult<double> read_f64_arg(const ArgRef& a) {
  auto r = read_arg<Finite<double>>(a);
  if (!r) return Err(std::move(r).error());
  return r->value;
}

ArgResult<std::uint64_t> read_usize_arg(const ArgRef& a) {
  auto r = read_arg<Index>(a);
  if (!r) return Err(std::move(r).error());
  return r->value;
}

ArgResult<std::string> read_safe_id_arg(const ArgRef& a) {
  auto r = read_arg<SafeId>(a);
  if (!r) return Err(std::move(r).error());
  return std::move(r->value);
}

}  // namespace zavren::bridge_records

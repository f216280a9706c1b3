#include "zavren/bridge_records/generative_replies.hpp"

#include "zavren/bridge_records/generative_replies_json.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

template struct RecordIo<bridge_records::PromptClassification>;
template struct RecordIo<bridge_records::GenerativeStatus>;
template struct RecordIo<bridge_records::GenerativeRunResponse>;

}  // namespace zavren::contracts::json

namespace zavren::bridge_records {

generative_engine::GenerativeTier recommended_tier_for_vram(std::optional<std::uint32_t> vram_mb) {
  using generative_engine::GenerativeTier;
  if (!vram_mb) return GenerativeTier::CpuLocal;
  if (*vram_mb > 11499) return GenerativeTier::Ultra12Gb;
  if (*vram_mb > 7499) return GenerativeTier::StudioPro8Gb;
  if (*vram_mb < 3500) return GenerativeTier::CpuLocal;
  return GenerativeTier::Light4Gb;
}

}  // namespace zavren::bridge_records

/*
 * Returns a fixed list of seven capability records, each filled with an id, a name key and a
 * category and built anew on every call. Nothing here tests whether a feature can be used, and the
 * order of the list is the order written below.
 */
#include "zavren/exporter/capabilities.hpp"

namespace zavren::exporter {

std::vector<CapabilityInfo> exporter_capabilities() {
  const auto entry = [](const char* id, const char* key, const char* category) {
    CapabilityInfo info;
    info.id = id;
    info.name_key = key;
    info.category = category;
    return info;
  };
  return {
      entry("pure_acescg_raw", "capabilities.acescgRaw", "develop"),
      entry("pure_freq_separation", "capabilities.freqSep", "skin"),
      entry("pure_lab_skin", "capabilities.labSkin", "skin"),
      entry("pure_manual_mls", "capabilities.manualLiquify", "posture"),
      entry("pure_manual_masks", "capabilities.manualMasks", "masks"),
      entry("pure_dodge_burn_heal", "capabilities.dodgeBurnHeal", "retouch"),
      entry("pure_wavelet_denoise_expand", "capabilities.waveletDenoiseExpand", "rescue"),
  };
}

}  // namespace zavren::exporter

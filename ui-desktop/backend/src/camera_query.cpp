/*
 * Asks libgphoto2 which cameras it can detect and returns them as text, one per line, with the
 * maker after a bar where the model name gives one. The ports are loaded first, extra disk folders
 * are added to them, and detection then matches ports against the camera abilities. A failed setup
 * step returns no value, while a search that finds nothing returns an empty string.
 */
#include "zavren/backend/camera_query.hpp"

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-list.h>
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>

#include <memory>

namespace zavren::backend {

namespace {

// Each libgphoto2 object has its own release call; these deleters let every early return free what
// was created so far.
struct ContextFree {
  void operator()(GPContext* c) const { gp_context_unref(c); }
};
struct PortsFree {
  void operator()(GPPortInfoList* l) const { gp_port_info_list_free(l); }
};
struct AbilitiesFree {
  void operator()(CameraAbilitiesList* l) const { gp_abilities_list_free(l); }
};
struct ListFree {
  void operator()(CameraList* l) const { gp_list_unref(l); }
};

// The maker is the first word of libgphoto2's model names ("Canon EOS 5D Mark III"); a model of
// one word, or the generic mass-storage entry, has none.
std::string line_for(const std::string& model) {
  // "Canon EOS 5D Mark III" becomes "Canon EOS 5D Mark III|Canon", while a name without a space
  // stays as it is.
  const std::size_t space = model.find(' ');
  if (space == std::string::npos || model.rfind("Mass Storage", 0) == 0) return model;
  return model + "|" + model.substr(0, space);
}

}  // namespace

std::optional<std::string> camera_device_lines(
    const std::vector<std::filesystem::path>& disk_folders) {
  std::unique_ptr<GPContext, ContextFree> context(gp_context_new());
  if (!context) return std::nullopt;

  GPPortInfoList* raw_ports = nullptr;
  if (gp_port_info_list_new(&raw_ports) < GP_OK) return std::nullopt;
  std::unique_ptr<GPPortInfoList, PortsFree> ports(raw_ports);
  if (gp_port_info_list_load(ports.get()) < GP_OK) return std::nullopt;
  // A folder given as "disk:<path>" joins the list through the disk driver's generic entry.
  for (const std::filesystem::path& folder : disk_folders) {
    // This has to come after the load, which brings in the generic entry, and before detection,
    // which reads the list. The returned index is not needed.
    const std::string path = "disk:" + folder.string();
    (void)gp_port_info_list_lookup_path(ports.get(), path.c_str());
  }

  CameraAbilitiesList* raw_abilities = nullptr;
  if (gp_abilities_list_new(&raw_abilities) < GP_OK) return std::nullopt;
  std::unique_ptr<CameraAbilitiesList, AbilitiesFree> abilities(raw_abilities);
  if (gp_abilities_list_load(abilities.get(), context.get()) < GP_OK) return std::nullopt;

  CameraList* raw_list = nullptr;
  if (gp_list_new(&raw_list) < GP_OK) return std::nullopt;
  std::unique_ptr<CameraList, ListFree> found(raw_list);
  if (gp_abilities_list_detect(abilities.get(), ports.get(), found.get(), context.get()) < GP_OK)
    return std::nullopt;

  std::string out;
  const int count = gp_list_count(found.get());
  for (int i = 0; i < count; ++i) {
    const char* model = nullptr;
    // An entry whose name cannot be read is skipped and the rest are still listed.
    if (gp_list_get_name(found.get(), i, &model) < GP_OK || model == nullptr) continue;
    out += line_for(model);
    out += '\n';
  }
  return out;
}

}  // namespace zavren::backend

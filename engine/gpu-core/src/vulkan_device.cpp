/*
 * Runs the develop and frequency-separation shaders on a Vulkan device, tile by tile, behind the
 * GpuDevice interface. create_vulkan_device makes a VulkanDevice, whose create picks an adapter,
 * opens one compute queue and builds both pipelines. A pass goes from develop_tiles or freq_sep to
 * run_pass, which plans the tiles, and on to run_tile, which uploads, dispatches, waits and copies
 * the result out. Errors come back as EngineError values while the handle-owning classes release
 * what was already made. The tiles of a pass share one command buffer, descriptor pool and fence,
 * so two tiles must not be in flight together.
 */
#include "vulkan_device.hpp"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shader_uniforms.hpp"
#include "spirv.hpp"
#include "tile_plan.hpp"
#include "zavren/develop_params/global_develop_params.hpp"

namespace zavren::gpu_core::detail {

namespace {

using contracts::ConstRgba8View;
using contracts::FreqSeparationSettings;
using contracts::Rgba8View;

// A Vulkan structure with its type set and every other member zero.
template <class T>
T vk_struct(VkStructureType type) {
  // Value-initialisation leaves pNext null and the flags zero. Vulkan follows pNext, so a
  // structure left uninitialised would send the driver along a stray pointer.
  T value{};
  value.sType = type;
  return value;
}

// Codes without a case here still reach the error text as a number: -13 becomes "VkResult -13".
std::string result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
    case VK_NOT_READY:
      return "VK_NOT_READY";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    case VK_INCOMPLETE:
      return "VK_INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED:
      return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL:
      return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
      return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_INVALID_SHADER_NV:
      return "VK_ERROR_INVALID_SHADER_NV";
    default:
      return "VkResult " + std::to_string(static_cast<int>(r));
  }
}

// A failure of the device while it is made or while it runs a pass.
EngineError Fail(std::string text) {
  return EngineError::Gpu(std::move(text));
}

// "<what> failed: <result>".
EngineError failure(std::string_view what, VkResult r) {
  return Fail(std::string(what) + " failed: " + result_name(r));
}

// The text goes into GpuEngineInfo::device_type. A software Vulkan device gives "Cpu", the same as
// the record's default, so it differs from the CPU fallback by its backend and its gpu_accelerated
// flag, not by this string.
const char* device_type_name(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return "IntegratedGpu";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return "DiscreteGpu";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return "VirtualGpu";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return "Cpu";
    default:
      return "Other";
  }
}

// Text made of blanks alone gives an empty string; the early return also keeps npos out of the
// length calculation below.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// One compute pipeline with its layouts.
struct Pipeline {
  // A null handle means the step has not been done, which is how destroy copes with a half-built
  // pipeline.
  VkShaderModule module = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// What distinguishes the develop pass from the frequency-separation pass on the host side.
struct PassLabels {
  const char* in_tex;
  const char* out_tex;
  const char* upload_buf;
  const char* uniform_buf;
  const char* bind_group;
  const char* readback_buf;
  const char* encoder;
  const char* pass;
  const char* map_channel_error;  // the wait for the tile failed
  const char* map_error;          // the read-back mapping failed
};

// The initialisers are positional and must follow the member order of PassLabels; two swapped
// strings would compile and then mislabel objects or errors. The last two are prefixes to which
// run_tile appends the cause, hence the colon and space at their end.
constexpr PassLabels kDevelopLabels = {
    "zavren_tile_in_tex",         "zavren_tile_out_tex", "zavren_tile_upload_buf",
    "zavren_develop_uniform_buf", "zavren_develop_bg",   "zavren_tile_readback_buf",
    "zavren_develop_encoder",     "zavren_develop_pass", "GPU map channel failed: ",
    "GPU buffer map failed: ",
};

constexpr PassLabels kFreqSepLabels = {
    "zavren_fs_in_tex",           "zavren_fs_out_tex", "zavren_fs_upload_buf",
    "zavren_fs_uniform_buf",      "zavren_fs_bg",      "zavren_fs_readback_buf",
    "zavren_fs_encoder",          "zavren_fs_pass",    "GPU FS map channel failed: ",
    "GPU FS buffer map failed: ",
};

class VulkanDevice;

// A buffer with its own memory, host-visible and mapped for its whole life.
class HostBuffer {
 public:
  // Starts out empty. VulkanDevice::host_buffer fills the private members step by step, so the
  // destructor may meet a buffer that was only partly built.
  HostBuffer(VkDevice device) : device_(device) {}
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  ~HostBuffer() {
    // Undoes host_buffer in reverse: the mapping ends first, then the buffer goes, then the memory
    // it was bound to. The null tests skip steps that were never reached. The device must have
    // finished with the buffer by now.
    if (mapped_ != nullptr) vkUnmapMemory(device_, memory_);
    if (buffer_ != VK_NULL_HANDLE) vkDestroyBuffer(device_, buffer_, nullptr);
    if (memory_ != VK_NULL_HANDLE) vkFreeMemory(device_, memory_, nullptr);
  }

  VkBuffer handle() const { return buffer_; }
  VkDeviceSize size() const { return size_; }
  // Start of the mapping; null until host_buffer has succeeded, and dangling once the object is
  // gone.
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(mapped_); }
  // Makes device writes visible to the host (memory that is not coherent).
  void invalidate() const {
    // On memory that is not coherent this has to come after the fence wait and before the first
    // read through data(), or the host may see stale cache contents. VK_WHOLE_SIZE from offset 0
    // avoids rounding the range to the device's nonCoherentAtomSize.
    if (coherent_) return;
    auto range = vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    range.memory = memory_;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(device_, 1, &range);
  }
  // Makes host writes visible to the device.
  void flush() const {
    // Has to come after the last host write and before the submit. The queue submit itself makes
    // flushed host writes visible to the device, which is why run_tile records no barrier for the
    // upload and uniform buffers.
    if (coherent_) return;
    auto range = vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    range.memory = memory_;
    range.size = VK_WHOLE_SIZE;
    vkFlushMappedMemoryRanges(device_, 1, &range);
  }

 private:
  friend class VulkanDevice;
  VkDevice device_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;
  VkDeviceSize size_ = 0;
  // Set by host_buffer from the memory type it really got, which may lack the property it
  // preferred. A wrong true here would turn flush and invalidate into no-ops on memory that needs
  // them.
  bool coherent_ = true;
};

// A 2-D RGBA8 image with its memory and a default view.
class DeviceImage {
 public:
  DeviceImage(VkDevice device) : device_(device) {}
  DeviceImage(const DeviceImage&) = delete;
  DeviceImage& operator=(const DeviceImage&) = delete;
  ~DeviceImage() {
    // The view refers to the image and the image to its memory, so they go in that order. Null
    // handles are those that device_image did not get to.
    if (view_ != VK_NULL_HANDLE) vkDestroyImageView(device_, view_, nullptr);
    if (image_ != VK_NULL_HANDLE) vkDestroyImage(device_, image_, nullptr);
    if (memory_ != VK_NULL_HANDLE) vkFreeMemory(device_, memory_, nullptr);
  }
  VkImage image() const { return image_; }
  VkImageView view() const { return view_; }

 private:
  friend class VulkanDevice;
  VkDevice device_;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
};

// The command pool, command buffer, descriptor pool and fence of one pass.
class PassObjects {
 public:
  PassObjects(VkDevice device) : device_(device) {}
  PassObjects(const PassObjects&) = delete;
  PassObjects& operator=(const PassObjects&) = delete;
  ~PassObjects() {
    // command_buffer has no call of its own, since destroying its pool frees it. The same holds
    // for a descriptor set still allocated from descriptor_pool. The fence must no longer be in
    // use by the queue, which run_tile ensures by waiting before it returns.
    if (fence != VK_NULL_HANDLE) vkDestroyFence(device_, fence, nullptr);
    if (descriptor_pool != VK_NULL_HANDLE) {
      vkDestroyDescriptorPool(device_, descriptor_pool, nullptr);
    }
    if (command_pool != VK_NULL_HANDLE) vkDestroyCommandPool(device_, command_pool, nullptr);
  }
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;

 private:
  VkDevice device_;
};

template <class T>
using Made = Result<T, EngineError>;

// Built in two phases: the constructor leaves the handles null and create fills them, so an object
// whose create stopped halfway can still be destroyed normally. Vulkan wants submits to one queue
// synchronised from outside and no lock is taken here, so callers must not run two passes on one
// device at the same time.
class VulkanDevice final : public GpuDevice {
 public:
  VulkanDevice() = default;
  VulkanDevice(const VulkanDevice&) = delete;
  VulkanDevice& operator=(const VulkanDevice&) = delete;

  ~VulkanDevice() override {
    if (device_ != VK_NULL_HANDLE) {
      // A pipeline may not be destroyed while the device still uses it, so pending work ends
      // first. Objects made from the device go before the device, and the device before the
      // instance.
      vkDeviceWaitIdle(device_);
      destroy(develop_);
      destroy(freq_sep_);
      vkDestroyDevice(device_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
  }

  // The creation sequence; fills info_.
  Made<GpuEngineInfo> create(const GpuEngineOptions& options);

  Result<std::uint64_t, EngineError> develop_tiles(ConstRgba8View src,
                                                   const develop_params::GlobalDevelop& develop,
                                                   std::uint32_t tile_size, Rgba8View dst) override;
  Result<std::uint64_t, EngineError> freq_sep(ConstRgba8View src, const FreqSeparationSettings& s,
                                              std::uint32_t tile_size, Rgba8View dst) override;
  std::optional<std::uint64_t> memory_mb() const override { return memory_mb_; }

  // name records labels through this, and run_tile looks here for the tile whose read-back is to
  // fail.
  DeviceFaults faults;

 private:
  using UniformWriter = std::function<void(const TileRect&, std::uint8_t* out)>;

  // Takes the handles down in the reverse of make_pipeline's order and skips those never made.
  // Resetting `p` afterwards leaves no stale handle behind, so a second call on the same pipeline
  // does nothing.
  void destroy(Pipeline& p) {
    if (p.pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device_, p.pipeline, nullptr);
    if (p.layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device_, p.layout, nullptr);
    if (p.set_layout != VK_NULL_HANDLE) {
      vkDestroyDescriptorSetLayout(device_, p.set_layout, nullptr);
    }
    if (p.module != VK_NULL_HANDLE) vkDestroyShaderModule(device_, p.module, nullptr);
    p = Pipeline{};
  }

  void name(VkObjectType type, std::uint64_t handle, const char* label) const {
    // Recorded before the early return, so the list of labels is the same whether or not the debug
    // extension is there.
    if (faults.labels != nullptr) faults.labels->push_back(label);
    if (set_name_ == nullptr || handle == 0) return;
    auto info = vk_struct<VkDebugUtilsObjectNameInfoEXT>(
        VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = label;
    set_name_(device_, &info);
  }
  // Vulkan handles are pointers on 64-bit platforms, while the naming call wants an integer. The
  // call inside passes a std::uint64_t, for which the plain overload above is preferred over this
  // template, so it does not call itself.
  template <class H>
  void name(VkObjectType type, H handle, const char* label) const {
    name(type, reinterpret_cast<std::uint64_t>(handle), label);
  }

  Made<VkPhysicalDevice> choose_adapter(const GpuEngineOptions& options);
  Made<Pipeline> make_pipeline(std::span<const std::uint32_t> spirv,
                               std::span<const VkDescriptorType> bindings, const char* module_label,
                               const char* set_layout_label, const char* layout_label,
                               const char* pipeline_label);
  std::optional<std::uint32_t> memory_type(std::uint32_t allowed, VkMemoryPropertyFlags wanted,
                                           VkMemoryPropertyFlags preferred) const;
  Made<std::unique_ptr<HostBuffer>> host_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                                const char* label, bool for_reading);
  Made<std::unique_ptr<DeviceImage>> device_image(std::uint32_t width, std::uint32_t height,
                                                  VkImageUsageFlags usage, const char* label);
  Made<std::unique_ptr<PassObjects>> pass_objects(std::uint32_t descriptor_count);

  // Runs `pipeline` over every tile of `src` into `dst`; `curve` is bound at 3 when given.
  Result<std::uint64_t, EngineError> run_pass(const Pipeline& pipeline, const PassLabels& labels,
                                              ConstRgba8View src, std::uint32_t tile_size,
                                              std::uint32_t halo, std::size_t uniform_size,
                                              const UniformWriter& write_uniforms,
                                              const HostBuffer* curve, Rgba8View dst);
  Made<bool> run_tile(const Pipeline& pipeline, const PassLabels& labels, PassObjects& objects,
                      ConstRgba8View src, const TileRect& tile, std::size_t uniform_size,
                      const UniformWriter& write_uniforms, const HostBuffer* curve,
                      std::uint64_t tile_index, Rgba8View dst);

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  // Used both for the queue and for the command pools of pass_objects; a command buffer may be
  // submitted only to a queue of its own pool's family.
  std::uint32_t queue_family_ = 0;
  // Read once in create, then searched by memory_type for buffers and images.
  VkPhysicalDeviceMemoryProperties memory_{};
  VkPhysicalDeviceLimits limits_{};
  // Stays empty if the adapter reports no device-local heap; tile_size_for_gpu_memory then answers
  // with its smallest size.
  std::optional<std::uint64_t> memory_mb_;
  // These three stay null when the debug extension is missing, and their callers test for that.
  PFN_vkSetDebugUtilsObjectNameEXT set_name_ = nullptr;
  PFN_vkCmdBeginDebugUtilsLabelEXT begin_label_ = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT end_label_ = nullptr;
  Pipeline develop_;
  Pipeline freq_sep_;
};

// Rank of an adapter kind, lower first; none for kinds that are not used.
std::optional<int> adapter_rank(VkPhysicalDeviceType type, bool allow_software) {
  // The software rank comes last, so allowing software devices does not displace a real GPU: with
  // an integrated adapter (1) and a CPU one (3) the integrated one is taken.
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return allow_software ? std::optional<int>(3) : std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> compute_queue_family(VkPhysicalDevice device) {
  // The first call gives the count and the second fills the list. The lowest matching index is
  // returned, so repeated calls for one adapter agree; choose_adapter and create depend on that.
  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 && families[i].queueCount > 0) {
      return i;
    }
  }
  return std::nullopt;
}

bool supports_tile_format(VkPhysicalDevice device) {
  VkFormatProperties props{};
  vkGetPhysicalDeviceFormatProperties(device, VK_FORMAT_R8G8B8A8_UNORM, &props);
  // Sampled for the input texture and storage for the output, both with optimal tiling, as
  // device_image creates them. An adapter without either feature could not run a tile.
  const VkFormatFeatureFlags needed =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
  return (props.optimalTilingFeatures & needed) == needed;
}

Made<VkPhysicalDevice> VulkanDevice::choose_adapter(const GpuEngineOptions& options) {
  std::uint32_t count = 0;
  VkResult r = vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return Err(failure("vkEnumeratePhysicalDevices", r));
  std::vector<VkPhysicalDevice> devices(count);
  // The number of adapters may change between the two calls. VK_INCOMPLETE means that more exist
  // than fit, and those received are still usable; if fewer came back, the resize below drops the
  // unfilled entries.
  r = vkEnumeratePhysicalDevices(instance_, &count, devices.data());
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return Err(failure("vkEnumeratePhysicalDevices", r));
  devices.resize(count);

  VkPhysicalDevice best = VK_NULL_HANDLE;
  // Higher than the ranks adapter_rank gives, so the first usable adapter is taken whatever its
  // kind.
  int best_rank = 1 << 30;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(d, &props);
    const auto rank = adapter_rank(props.deviceType, options.allow_software_device);
    // On equal rank the earlier adapter stays: ranks 1, 0, 0 select the second device, and the
    // third is skipped.
    if (!rank || *rank >= best_rank) continue;
    // best_rank is lowered only after these tests, so a discrete GPU that lacks a compute queue or
    // the format does not shut out an integrated one found later.
    if (!compute_queue_family(d) || !supports_tile_format(d)) continue;
    best = d;
    best_rank = *rank;
  }
  if (best == VK_NULL_HANDLE) return Err(Fail("No primary GPU adapter detected"));
  return best;
}

std::optional<std::uint32_t> VulkanDevice::memory_type(std::uint32_t allowed,
                                                       VkMemoryPropertyFlags wanted,
                                                       VkMemoryPropertyFlags preferred) const {
  // An allowed type with the wanted and the preferred flags is returned at once; the first with
  // just the wanted flags is kept in reserve. Say type 1 is host-visible and coherent and type 2
  // also cached: an upload, preferring coherent, gets 1, and a read-back, preferring cached,
  // passes over 1 and gets 2. Without type 2 the read-back would get 1.
  std::optional<std::uint32_t> fallback;
  for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
    if ((allowed & (1u << i)) == 0) continue;
    const VkMemoryPropertyFlags flags = memory_.memoryTypes[i].propertyFlags;
    if ((flags & wanted) != wanted) continue;
    if ((flags & preferred) == preferred) return i;
    if (!fallback) fallback = i;
  }
  return fallback;
}

Made<Pipeline> VulkanDevice::make_pipeline(std::span<const std::uint32_t> spirv,
                                           std::span<const VkDescriptorType> bindings,
                                           const char* module_label, const char* set_layout_label,
                                           const char* layout_label, const char* pipeline_label) {
  // Collects the handles locally and hands them over only when the pipeline is complete. The later
  // error paths call destroy, because Pipeline has no destructor and its handles would otherwise
  // leak.
  Pipeline p;
  auto module_info =
      vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // In bytes, although pCode points to 32-bit words: 1000 words give 4000.
  module_info.codeSize = spirv.size_bytes();
  module_info.pCode = spirv.data();
  VkResult r = vkCreateShaderModule(device_, &module_info, nullptr, &p.module);
  if (r != VK_SUCCESS) return Err(failure(std::string("shader module ") + module_label, r));
  name(VK_OBJECT_TYPE_SHADER_MODULE, p.module, module_label);

  std::vector<VkDescriptorSetLayoutBinding> entries;
  // The position in `bindings` becomes the binding number. The lists in create must therefore keep
  // the order that run_tile writes: uniforms 0, input 1, output 2, curve 3.
  for (std::uint32_t i = 0; i < bindings.size(); ++i) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = i;
    b.descriptorType = bindings[i];
    b.descriptorCount = 1;
    b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    entries.push_back(b);
  }
  auto set_info = vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = static_cast<std::uint32_t>(entries.size());
  set_info.pBindings = entries.data();
  r = vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &p.set_layout);
  if (r != VK_SUCCESS) {
    destroy(p);
    return Err(failure(std::string("bind group layout ") + set_layout_label, r));
  }
  name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, p.set_layout, set_layout_label);

  auto layout_info =
      vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &p.set_layout;
  r = vkCreatePipelineLayout(device_, &layout_info, nullptr, &p.layout);
  if (r != VK_SUCCESS) {
    destroy(p);
    return Err(failure(std::string("pipeline layout ") + layout_label, r));
  }
  name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, p.layout, layout_label);

  auto pipeline_info =
      vk_struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipeline_info.stage.module = p.module;
  pipeline_info.stage.pName = "main";
  pipeline_info.layout = p.layout;
  r = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &p.pipeline);
  if (r != VK_SUCCESS) {
    destroy(p);
    return Err(failure(std::string("compute pipeline ") + pipeline_label, r));
  }
  name(VK_OBJECT_TYPE_PIPELINE, p.pipeline, pipeline_label);
  return p;
}

Made<GpuEngineInfo> VulkanDevice::create(const GpuEngineOptions& options) {
  // 1. Instance, with debug names when the loader offers them.
  std::uint32_t loader_version = VK_API_VERSION_1_0;
  // A 1.0 loader does not have this function, so it is looked up by name; a null result leaves the
  // version at 1.0.
  auto enumerate_version = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
      vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
  if (enumerate_version != nullptr) enumerate_version(&loader_version);
  // Asks for 1.1 at most: a 1.3 loader still gives 1.1. A 1.0 loader may refuse an instance that
  // asks for more than 1.0, hence the lower branch.
  const std::uint32_t api_version =
      loader_version >= VK_API_VERSION_1_1 ? VK_API_VERSION_1_1 : VK_API_VERSION_1_0;

  std::uint32_t extension_count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, nullptr);
  std::vector<VkExtensionProperties> extensions(extension_count);
  vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, extensions.data());
  extensions.resize(extension_count);
  std::vector<const char*> enabled;
  // The extension is optional. Enabling one that the loader does not list would make
  // vkCreateInstance fail, so it is requested only when found.
  for (const VkExtensionProperties& e : extensions) {
    if (std::strcmp(e.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) {
      enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
  }

  auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Zavren Studio";
  app.pEngineName = "zavren_gpu_core";
  app.apiVersion = api_version;
  auto instance_info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instance_info.pApplicationInfo = &app;
  instance_info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
  instance_info.ppEnabledExtensionNames = enabled.data();
  VkResult r = vkCreateInstance(&instance_info, nullptr, &instance_);
  // Reported with the same words as an adapter search that finds nothing, so the status record
  // reads alike whether the driver or the GPU is missing.
  if (r == VK_ERROR_INCOMPATIBLE_DRIVER || r == VK_ERROR_INITIALIZATION_FAILED) {
    // No Vulkan driver is installed (or none loads).
    instance_ = VK_NULL_HANDLE;
    return Err(Fail("No primary GPU adapter detected"));
  }
  if (r != VK_SUCCESS) {
    // The output of a failed creation call is not to be relied on; null keeps the destructor from
    // destroying it. The same reset follows vkCreateDevice and the creation calls of the buffers,
    // images and pass objects.
    instance_ = VK_NULL_HANDLE;
    return Err(failure("vkCreateInstance", r));
  }
  const bool debug_names = !enabled.empty();

  // 2. Adapter.
  physical_ = ZAVREN_TRY(choose_adapter(options));
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(physical_, &props);
  limits_ = props.limits;
  vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);
  // The largest device-local heap counts, not the sum: heaps of 8 GiB and 256 MiB give 8192 MB.
  // Summing would overstate what is available in one place and could push the tile size up a step.
  std::uint64_t largest_local = 0;
  for (std::uint32_t i = 0; i < memory_.memoryHeapCount; ++i) {
    if ((memory_.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
      largest_local = std::max<std::uint64_t>(largest_local, memory_.memoryHeaps[i].size);
    }
  }
  if (largest_local > 0) memory_mb_ = largest_local / (1024 * 1024);
  // choose_adapter took this adapter only after the same search had found a family, so the
  // optional holds a value.
  queue_family_ = *compute_queue_family(physical_);

  // 3. Device and queue.
  const float priority = 1.0f;
  auto queue_info = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = queue_family_;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  auto device_info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  r = vkCreateDevice(physical_, &device_info, nullptr, &device_);
  if (r != VK_SUCCESS) {
    device_ = VK_NULL_HANDLE;
    return Err(Fail("request_device failed: " + result_name(r)));
  }
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  if (debug_names) {
    set_name_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(instance_, "vkSetDebugUtilsObjectNameEXT"));
    begin_label_ = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(instance_, "vkCmdBeginDebugUtilsLabelEXT"));
    end_label_ = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(instance_, "vkCmdEndDebugUtilsLabelEXT"));
    // Begin and end labels must come in pairs, and run_tile tests begin_label_ alone. Clearing it
    // when either is missing keeps that one test sufficient.
    if (begin_label_ == nullptr || end_label_ == nullptr) begin_label_ = nullptr;
  }
  name(VK_OBJECT_TYPE_DEVICE, device_, "zavren_gpu_device");
  name(VK_OBJECT_TYPE_QUEUE, queue_, "zavren_gpu_queue");

  // 4. and 5. The two pipelines.
  constexpr VkDescriptorType kDevelopBindings[] = {
      VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
      VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  // One binding fewer than the develop pass, as there is no curve table. freq_sep passes a null
  // curve to match, and run_pass then sizes the descriptor pool for three.
  constexpr VkDescriptorType kFreqSepBindings[] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                                   VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                                   VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
  develop_ = ZAVREN_TRY(make_pipeline(
      develop_global_spirv(), kDevelopBindings, "zavren_develop_global_glsl", "zavren_develop_bgl",
      "zavren_develop_pipeline_layout", "zavren_develop_compute_pipeline"));
  freq_sep_ = ZAVREN_TRY(make_pipeline(freq_sep_bilateral_spirv(), kFreqSepBindings,
                                       "zavren_freq_sep_bilateral_glsl", "zavren_freq_sep_bgl",
                                       "zavren_freq_sep_pipeline_layout",
                                       "zavren_freq_sep_compute_pipeline"));

  // 6. The status record.
  GpuEngineInfo info;
  info.adapter_name = props.deviceName;
  info.backend = "Vulkan";
  info.device_type = device_type_name(props.deviceType);
  info.vendor_id = props.vendorID;
  std::string driver_name;
  std::string driver_version;
  // The extended query is core from Vulkan 1.1 and the driver structure from 1.2, so both the
  // version asked of the instance and the adapter's own version are tested. In the other branch
  // driver_name stays empty.
  if (api_version >= VK_API_VERSION_1_1 && props.apiVersion >= VK_API_VERSION_1_2) {
    auto driver = vk_struct<VkPhysicalDeviceDriverProperties>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    auto props2 =
        vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    props2.pNext = &driver;
    vkGetPhysicalDeviceProperties2(physical_, &props2);
    driver_name = driver.driverName;
    driver_version = driver.driverInfo;
  } else {
    driver_version = std::to_string(VK_API_VERSION_MAJOR(props.driverVersion)) + "." +
                     std::to_string(VK_API_VERSION_MINOR(props.driverVersion)) + "." +
                     std::to_string(VK_API_VERSION_PATCH(props.driverVersion));
  }
  // With an empty name the joined text starts with a blank, which trim takes off: " 1.2.3" becomes
  // "1.2.3".
  info.driver_info = trim(driver_name + " " + driver_version);
  info.gpu_accelerated = true;
  info.offline_verified = true;
  return info;
}

Made<std::unique_ptr<HostBuffer>> VulkanDevice::host_buffer(VkDeviceSize size,
                                                            VkBufferUsageFlags usage,
                                                            const char* label, bool for_reading) {
  // Handles are stored in `b` as soon as they exist, so an error return anywhere below releases
  // through the destructor exactly what was made so far. A new step has to keep to this, or its
  // handle leaks on failure.
  auto b = std::make_unique<HostBuffer>(device_);
  b->size_ = size;
  auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult r = vkCreateBuffer(device_, &info, nullptr, &b->buffer_);
  if (r != VK_SUCCESS) {
    b->buffer_ = VK_NULL_HANDLE;
    return Err(failure(std::string("buffer ") + label, r));
  }
  name(VK_OBJECT_TYPE_BUFFER, b->buffer_, label);
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(device_, b->buffer_, &req);
  // Read-back wants cached memory; uploads want coherent memory.
  const auto type = memory_type(
      req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
      for_reading ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) return Err(Fail(std::string("no host-visible memory for ") + label));
  // Read from the type chosen, not from the one preferred. A read-back buffer may land in cached
  // memory that is not coherent, and then invalidate has real work to do.
  b->coherent_ =
      (memory_.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The driver's figure, which may be larger than `size` because of alignment; allocating just
  // `size` could leave too little to bind.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  r = vkAllocateMemory(device_, &alloc, nullptr, &b->memory_);
  if (r != VK_SUCCESS) {
    b->memory_ = VK_NULL_HANDLE;
    return Err(failure(std::string("memory of ") + label, r));
  }
  r = vkBindBufferMemory(device_, b->buffer_, b->memory_, 0);
  if (r != VK_SUCCESS) return Err(failure(std::string("binding memory of ") + label, r));
  r = vkMapMemory(device_, b->memory_, 0, VK_WHOLE_SIZE, 0, &b->mapped_);
  if (r != VK_SUCCESS) {
    b->mapped_ = nullptr;
    return Err(failure(std::string("mapping ") + label, r));
  }
  return b;
}

Made<std::unique_ptr<DeviceImage>> VulkanDevice::device_image(std::uint32_t width,
                                                              std::uint32_t height,
                                                              VkImageUsageFlags usage,
                                                              const char* label) {
  // Checked before anything is created, so that the error can name the size and the limit.
  // run_pass cuts its tiles to the same limit, halo included.
  if (width > limits_.maxImageDimension2D || height > limits_.maxImageDimension2D) {
    return Err(Fail(std::string(label) + " of " + std::to_string(width) + "x" +
                    std::to_string(height) + " pixels exceeds the device's texture limit of " +
                    std::to_string(limits_.maxImageDimension2D)));
  }
  auto img = std::make_unique<DeviceImage>(device_);
  auto info = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The image starts without defined contents or a usable layout, so run_tile has to record a
  // barrier before its first use.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult r = vkCreateImage(device_, &info, nullptr, &img->image_);
  if (r != VK_SUCCESS) {
    img->image_ = VK_NULL_HANDLE;
    return Err(failure(std::string("texture ") + label, r));
  }
  name(VK_OBJECT_TYPE_IMAGE, img->image_, label);
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(device_, img->image_, &req);
  // No property is required, device-local memory is merely preferred. The host never maps an
  // image, as pixels travel through HostBuffer copies, so another allowed type works too.
  const auto type = memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!type) return Err(Fail(std::string("no memory for ") + label));
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  r = vkAllocateMemory(device_, &alloc, nullptr, &img->memory_);
  if (r != VK_SUCCESS) {
    img->memory_ = VK_NULL_HANDLE;
    return Err(failure(std::string("memory of ") + label, r));
  }
  r = vkBindImageMemory(device_, img->image_, img->memory_, 0);
  if (r != VK_SUCCESS) return Err(failure(std::string("binding memory of ") + label, r));
  // Comes last, because a view may be made only of an image that already has memory bound.
  auto view = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = img->image_;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  // Colour, one mip level from level 0 and one layer from layer 0, which is the whole of the image
  // made above.
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  r = vkCreateImageView(device_, &view, nullptr, &img->view_);
  if (r != VK_SUCCESS) {
    img->view_ = VK_NULL_HANDLE;
    return Err(failure(std::string("view of ") + label, r));
  }
  return img;
}

Made<std::unique_ptr<PassObjects>> VulkanDevice::pass_objects(std::uint32_t descriptor_count) {
  auto o = std::make_unique<PassObjects>(device_);
  auto pool = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Without this flag the vkResetCommandBuffer with which run_tile starts recording would not be
  // allowed.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = queue_family_;
  VkResult r = vkCreateCommandPool(device_, &pool, nullptr, &o->command_pool);
  if (r != VK_SUCCESS) {
    o->command_pool = VK_NULL_HANDLE;
    return Err(failure("command pool", r));
  }
  auto alloc =
      vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = o->command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  r = vkAllocateCommandBuffers(device_, &alloc, &o->command_buffer);
  if (r != VK_SUCCESS) return Err(failure("command buffer", r));

  // Ordered by binding, with the storage buffer last, because descriptor_count cuts the list from
  // the end: 4 covers the develop pass, 3 leaves out the curve's buffer. Moving the last entry
  // forward would give the three-binding pass the wrong pool.
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
  auto dp = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // Needed for run_tile to free its set by itself. With maxSets at 1, a set must go back before
  // the next tile can allocate one.
  dp.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  dp.maxSets = 1;
  dp.poolSizeCount = descriptor_count;
  dp.pPoolSizes = sizes;
  r = vkCreateDescriptorPool(device_, &dp, nullptr, &o->descriptor_pool);
  if (r != VK_SUCCESS) {
    o->descriptor_pool = VK_NULL_HANDLE;
    return Err(failure("descriptor pool", r));
  }
  // Created unsignalled; run_tile resets it before each submit in any case, so the first tile
  // needs no special path.
  auto fence = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  r = vkCreateFence(device_, &fence, nullptr, &o->fence);
  if (r != VK_SUCCESS) {
    o->fence = VK_NULL_HANDLE;
    return Err(failure("fence", r));
  }
  return o;
}

// Records a layout change together with the dependency around it: work of src_stage finishes and
// its src_access writes become visible before dst_stage makes its dst_access. Covers the single
// level and layer that device_image creates.
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access,
                   VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  auto b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  // No change of queue ownership is meant. The zero left by vk_struct would name family 0 instead,
  // so both fields are set explicitly.
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

Made<bool> VulkanDevice::run_tile(const Pipeline& pipeline, const PassLabels& labels,
                                  PassObjects& objects, ConstRgba8View src, const TileRect& tile,
                                  std::size_t uniform_size, const UniformWriter& write_uniforms,
                                  const HostBuffer* curve, std::uint64_t tile_index,
                                  Rgba8View dst) {
  // Input rows are packed in the upload buffer at four bytes per pixel, halo included. The
  // widening to std::size_t comes before the multiplication, so large sizes do not wrap in 32
  // bits.
  const std::size_t in_stride = std::size_t{tile.in_width} * 4;
  const VkDeviceSize in_bytes = VkDeviceSize{in_stride} * tile.in_height;
  // Read-back rows are padded and cover the tile without its halo: 100 pixels are 400 bytes and
  // take 512.
  const VkDeviceSize padded_row = padded_row_bytes(tile.width);

  // Input pixels: the whole picture in one copy when the tile covers it and its rows follow one
  // another, else row by row.
  auto upload =
      ZAVREN_TRY(host_buffer(in_bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, labels.upload_buf, false));
  // The input rectangle is clipped to the image, so equal sizes also mean that in_x0 and in_y0 are
  // 0 and the copy may start at the first pixel.
  if (tile.in_width == src.width() && tile.in_height == src.height() && src.packed()) {
    std::memcpy(upload->data(), src.data(), in_bytes);
  } else {
    // The source offset skips whole rows by the source's stride, then in_x0 pixels. For a tile at
    // x0 = 1536 with a halo of 12, in_x0 is 1524 and each row starts 6096 bytes in.
    for (std::uint32_t row = 0; row < tile.in_height; ++row) {
      std::memcpy(
          upload->data() + std::size_t{row} * in_stride,
          src.data() + std::size_t{tile.in_y0 + row} * src.stride() + std::size_t{tile.in_x0} * 4,
          in_stride);
    }
  }
  upload->flush();

  // The input texture holds the tile with its halo, the output texture the bare tile. The shader
  // needs the halo sizes from the uniform record to get from one to the other.
  auto in_tex = ZAVREN_TRY(
      device_image(tile.in_width, tile.in_height,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, labels.in_tex));
  auto out_tex = ZAVREN_TRY(
      device_image(tile.width, tile.height,
                   VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, labels.out_tex));
  auto uniforms = ZAVREN_TRY(
      host_buffer(uniform_size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, labels.uniform_buf, false));
  // The writer copies its whole record without being told the buffer's size, so uniform_size must
  // be the size of the record that the writer uses.
  write_uniforms(tile, uniforms->data());
  uniforms->flush();
  auto readback = ZAVREN_TRY(host_buffer(padded_row * tile.height, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                         labels.readback_buf, true));

  // The bind group, freed one by one (not by resetting the pool) so that every driver releases
  // the set's debug name with it.
  auto set_alloc =
      vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  set_alloc.descriptorPool = objects.descriptor_pool;
  set_alloc.descriptorSetCount = 1;
  set_alloc.pSetLayouts = &pipeline.set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkResult r = vkAllocateDescriptorSets(device_, &set_alloc, &set);
  if (r != VK_SUCCESS) return Err(failure(std::string("bind group ") + labels.bind_group, r));
  // Frees the set on the returns below as well as at the end. Being declared after the buffers and
  // images, it is destroyed before them, so the set goes while the objects it refers to still
  // exist.
  struct SetRelease {
    VkDevice device;
    VkDescriptorPool pool;
    VkDescriptorSet set;
    ~SetRelease() { vkFreeDescriptorSets(device, pool, 1, &set); }
  } release_set{device_, objects.descriptor_pool, set};
  name(VK_OBJECT_TYPE_DESCRIPTOR_SET, set, labels.bind_group);
  // The layouts given here must be those the images are in when the dispatch runs; the barriers
  // recorded below bring them there.
  VkDescriptorBufferInfo uniform_info{uniforms->handle(), 0, uniform_size};
  VkDescriptorImageInfo in_info{VK_NULL_HANDLE, in_tex->view(),
                                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo out_info{VK_NULL_HANDLE, out_tex->view(), VK_IMAGE_LAYOUT_GENERAL};
  // Without a curve this holds a null buffer, which is harmless because the update below then
  // passes three writes and leaves the fourth out. The layout of that pipeline has no binding 3
  // either.
  VkDescriptorBufferInfo curve_info{curve != nullptr ? curve->handle() : VK_NULL_HANDLE, 0,
                                    VK_WHOLE_SIZE};
  VkWriteDescriptorSet writes[4] = {};
  for (std::uint32_t i = 0; i < 4; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[0].pBufferInfo = &uniform_info;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  writes[1].pImageInfo = &in_info;
  writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[2].pImageInfo = &out_info;
  writes[3].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[3].pBufferInfo = &curve_info;
  vkUpdateDescriptorSets(device_, curve != nullptr ? 4 : 3, writes, 0, nullptr);

  // Record: upload, dispatch, read-back copy.
  VkCommandBuffer cmd = objects.command_buffer;
  // The command buffer is shared by the tiles of the pass. Resetting it is allowed because the
  // previous tile's fence has been waited for, so the device is done with it.
  r = vkResetCommandBuffer(cmd, 0);
  if (r != VK_SUCCESS) return Err(failure("resetting the command buffer", r));
  name(VK_OBJECT_TYPE_COMMAND_BUFFER, cmd, labels.encoder);
  auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  r = vkBeginCommandBuffer(cmd, &begin);
  if (r != VK_SUCCESS) return Err(failure(std::string("encoder ") + labels.encoder, r));

  // Nothing earlier touches this new image, so there is no access to wait for; UNDEFINED as the
  // old layout discards contents that do not exist yet.
  image_barrier(cmd, in_tex->image(), VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy up{};
  up.bufferOffset = 0;
  // Counted in pixels, not bytes. It equals the image width, as the rows were packed without
  // padding.
  up.bufferRowLength = tile.in_width;
  up.bufferImageHeight = tile.in_height;
  up.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  up.imageExtent = {tile.in_width, tile.in_height, 1};
  vkCmdCopyBufferToImage(cmd, upload->handle(), in_tex->image(),
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &up);
  // The copy has to be finished and visible before the shader reads; without this barrier it could
  // read pixels that have not arrived. The layout becomes the one promised in in_info.
  image_barrier(cmd, in_tex->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  // Storage images are written in the GENERAL layout, as out_info states. The old contents are
  // dropped, the image being new.
  image_barrier(cmd, out_tex->image(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);

  // Recorded apart from the debug call, so the pass shows up in the list even if the driver offers
  // no labels.
  if (faults.labels != nullptr) faults.labels->push_back(labels.pass);
  if (begin_label_ != nullptr) {
    auto region = vk_struct<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
    region.pLabelName = labels.pass;
    begin_label_(cmd, &region);
  }
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &set, 0,
                          nullptr);
  // One group per 8 by 8 pixels, rounded up so that a partial group at the right or bottom edge
  // still runs: a width of 100 gives 13 groups, where plain division would give 12 and leave out
  // the last 4 columns.
  vkCmdDispatch(cmd, (tile.width + 7) / 8, (tile.height + 7) / 8, 1);
  if (begin_label_ != nullptr) end_label_(cmd);

  // Holds the read-back copy until the shader's writes are finished, and moves the image to the
  // layout the copy reads from.
  image_barrier(cmd, out_tex->image(), VK_IMAGE_LAYOUT_GENERAL,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy down{};
  // Also in pixels, so the padded byte count is divided by four: 512 bytes give 128. This is what
  // makes the copy leave the padding between rows that the loop at the end skips.
  down.bufferRowLength = static_cast<std::uint32_t>(padded_row / 4);
  down.bufferImageHeight = tile.height;
  down.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  down.imageExtent = {tile.width, tile.height, 1};
  vkCmdCopyImageToBuffer(cmd, out_tex->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         readback->handle(), 1, &down);
  // Waiting on the fence tells the host that the work has ended but does not by itself make the
  // device's writes available to host reads; this barrier does. On memory that is not coherent the
  // invalidate after the wait is needed as well.
  auto to_host = vk_struct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
  to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  to_host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host.buffer = readback->handle();
  to_host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                       nullptr, 1, &to_host, 0, nullptr);
  r = vkEndCommandBuffer(cmd);
  if (r != VK_SUCCESS) return Err(failure(std::string("encoder ") + labels.encoder, r));

  // Submit and wait for this tile before the next one is recorded.
  r = vkResetFences(device_, 1, &objects.fence);
  if (r != VK_SUCCESS) return Err(failure("resetting the fence", r));
  auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  // A fence must be unsignalled when it is submitted, and the previous tile left this one
  // signalled, hence the reset before.
  r = vkQueueSubmit(queue_, 1, &submit, objects.fence);
  if (r != VK_SUCCESS) return Err(failure("queue submit", r));
  // Waits without a time limit, so the call comes back when the tile is done or the device reports
  // an error such as VK_ERROR_DEVICE_LOST.
  r = vkWaitForFences(device_, 1, &objects.fence, VK_TRUE, UINT64_MAX);
  if (r != VK_SUCCESS) {
    // The tile's objects may still be in use: wait for the device before they are released.
    vkDeviceWaitIdle(device_);
    return Err(Fail(labels.map_channel_error + result_name(r)));
  }
  // A negative value switches the fault off, and testing the sign first keeps the cast from
  // turning it into a huge index. The check stands after the wait, so the tile's objects are idle
  // when this return releases them.
  if (faults.fail_readback_on_tile >= 0 &&
      tile_index == static_cast<std::uint64_t>(faults.fail_readback_on_tile)) {
    return Err(Fail(std::string(labels.map_error) + "injected read-back fault"));
  }

  // Copy the tile's rows (without the row padding) into the output at (x0, y0).
  readback->invalidate();
  const std::size_t tile_row = std::size_t{tile.width} * 4;
  // Steps by padded_row in the source and by the output's stride in the target, copying just the
  // pixels. For a tile at x0 = 1536, y0 = 0, row 2 lands 6144 bytes into the output's third row.
  // Tiles do not overlap and halos are not read back, so pixels of other tiles stay untouched.
  for (std::uint32_t row = 0; row < tile.height; ++row) {
    std::memcpy(dst.data() + std::size_t{tile.y0 + row} * dst.stride() + std::size_t{tile.x0} * 4,
                readback->data() + std::size_t{row} * padded_row, tile_row);
  }
  return true;
}

Result<std::uint64_t, EngineError> VulkanDevice::run_pass(
    const Pipeline& pipeline, const PassLabels& labels, ConstRgba8View src, std::uint32_t tile_size,
    std::uint32_t halo, std::size_t uniform_size, const UniformWriter& write_uniforms,
    const HostBuffer* curve, Rgba8View dst) {
  // run_tile places rows in `dst` by coordinates taken from `src`, so a smaller output would be
  // written past its end.
  if (dst.width() != src.width() || dst.height() != src.height()) {
    return Err(EngineError::InvalidParameter("GPU pass output size differs from its input"));
  }
  try {
    // The number has to agree with the bindings of the pipeline: the curve is the fourth.
    auto objects = pass_objects(curve != nullptr ? 4 : 3);
    if (!objects) return Err(objects.error());
    // A tile with its halo on both sides must fit the device's largest texture; a larger tile
    // size is cut down to that rather than failing the pass for every image wider than it.
    const std::uint32_t limit = limits_.maxImageDimension2D;
    // With a limit of 4096 and a halo of 24 the largest tile is 4048, since 4048 + 48 = 4096. The
    // comparison comes first because the unsigned subtraction would wrap for a limit below twice
    // the halo. The lower bound of 1 in the clamp also keeps a tile size of 0 from plan_tiles,
    // whose loops would then never advance.
    const std::uint32_t largest_tile = limit > 2 * halo ? limit - 2 * halo : 1;
    const std::uint32_t side = std::clamp(tile_size, 1u, largest_tile);
    std::uint64_t count = 0;
    // An empty image has no tiles, so the pass succeeds with a count of 0.
    for (const TileRect& tile : plan_tiles(src.width(), src.height(), side, halo)) {
      auto done = run_tile(pipeline, labels, **objects, src, tile, uniform_size, write_uniforms,
                           curve, count, dst);
      // Stops at the first failure. Tiles finished earlier are already in `dst`, so after an error
      // its contents are a mix and must not be taken for a result.
      if (!done) return Err(done.error());
      // Serves as the index of the next tile and, at the end, as the number of tiles run.
      ++count;
    }
    return count;
  } catch (const std::exception& e) {
    // Memory exhaustion and the like: the pass fails, the caller develops on the CPU.
    return Err(EngineError::Gpu(std::string("GPU pass failed: ") + e.what()));
  }
}

Result<std::uint64_t, EngineError> VulkanDevice::develop_tiles(
    ConstRgba8View src, const develop_params::GlobalDevelop& develop, std::uint32_t tile_size,
    Rgba8View dst) {
  // Needed in addition to the one in run_pass, because the curve buffer is made before that call
  // and its allocations may throw too.
  try {
    // The curve table and the develop record are the develop's own, shared by every tile.
    auto curve = host_buffer(sizeof(develop_params::CurveTable), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                             "zavren_curve_lut_buf", false);
    if (!curve) return Err(curve.error());
    std::memcpy((*curve)->data(), develop.curves.data(), sizeof develop.curves);
    (*curve)->flush();
    const DevelopUniforms base = make_develop_uniforms(develop.params);
    const std::uint32_t w = src.width();
    const std::uint32_t h = src.height();
    // `curve` and the captured locals live until run_pass returns, and run_pass returns only after
    // the submitted tiles have been waited for. The device is thus finished with the curve buffer
    // when it is destroyed.
    return run_pass(
        develop_, kDevelopLabels, src, tile_size, kDevelopHalo, sizeof(DevelopUniforms),
        [&](const TileRect& tile, std::uint8_t* out) {
          // Works on a copy for the tile, so `base` keeps its zeroed tile fields and no tile sees
          // the values of another.
          DevelopUniforms u = base;
          set_tile(u, tile, w, h);
          std::memcpy(out, &u, sizeof u);
        },
        curve->get(), dst);
  } catch (const std::exception& e) {
    return Err(EngineError::Gpu(std::string("GPU pass failed: ") + e.what()));
  }
}

Result<std::uint64_t, EngineError> VulkanDevice::freq_sep(ConstRgba8View src,
                                                          const FreqSeparationSettings& s,
                                                          std::uint32_t tile_size, Rgba8View dst) {
  // Clamped once before the tiles start, so make_freq_sep_uniforms divides values that are already
  // in range.
  const FreqSeparationSettings clamped = s.clamped();
  // Taken from the whole image, not from the tile. A narrow tile at the right edge would otherwise
  // get a smaller scale than its neighbours and show a seam.
  const float scale = freq_sep_resolution_scale(src.width(), src.height());
  return run_pass(
      freq_sep_, kFreqSepLabels, src, tile_size, kFreqSepHalo, sizeof(FreqSepUniforms),
      [&](const TileRect& tile, std::uint8_t* out) {
        const FreqSepUniforms u = make_freq_sep_uniforms(clamped, scale, tile);
        std::memcpy(out, &u, sizeof u);
      },
      nullptr, dst);
}

}  // namespace

// Looks for a GPU by the names of device nodes alone, without opening them or starting the Vulkan
// loader. `dev` is a parameter, so another directory can stand in for /dev.
bool gpu_device_nodes_present(const std::filesystem::path& dev) {
  std::error_code ec;
  // If the directory cannot be opened, the error_code form gives an end iterator and the loop runs
  // zero times, so a missing dri directory just leads on to the second search.
  for (const auto& entry : std::filesystem::directory_iterator(dev / "dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
  }
  ec.clear();
  for (const auto& entry : std::filesystem::directory_iterator(dev, ec)) {
    const std::string name = entry.path().filename().string();
    // The node through which WSL offers the host's GPU; there need be no dri directory beside it.
    if (name == "dxg") return true;
    // Wants a digit right after the prefix: nvidia0 counts, while nvidiactl and nvidia-uvm do not,
    // as they are not a GPU's own node. The size test keeps name[6] within the string.
    if (name.size() > 6 && name.rfind("nvidia", 0) == 0 &&
        std::isdigit(static_cast<unsigned char>(name[6])) != 0) {
      return true;
    }
  }
  return false;
}

Result<CreatedDevice, EngineError> create_vulkan_device(const GpuEngineOptions& options) {
  // Without a GPU node only a software device could turn up, and it is refused unless asked
  // for: the loader is then not started at all, since it would load every installed driver
  // (the software one with its compiler) only for the adapter to be turned down.
  if (!options.allow_software_device && !gpu_device_nodes_present("/dev")) {
    return Err(Fail("No primary GPU adapter detected"));
  }
  try {
    // Held by a unique_ptr from the start, so if create fails or throws, the destructor takes down
    // whatever it had already made, pipelines included.
    auto device = std::make_unique<VulkanDevice>();
    auto info = device->create(options);
    if (!info) return Err(info.error());
    return CreatedDevice{std::move(device), std::move(*info)};
  } catch (const std::exception& e) {
    // Turns exceptions such as a failed allocation into the error value that init_gpu_engine
    // handles by falling back to the CPU.
    return Err(Fail(std::string("GPU device creation failed: ") + e.what()));
  }
}

void set_device_faults(GpuDevice& device, const DeviceFaults& faults) {
  // A device of another class is left as it is, without an error. The faults apply to passes run
  // afterwards; labels given during create are not recorded through them, since create has
  // finished by then.
  if (auto* vulkan = dynamic_cast<VulkanDevice*>(&device)) vulkan->faults = faults;
}

}  // namespace zavren::gpu_core::detail

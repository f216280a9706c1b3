// Unpacking the runtime archive in process with libarchive: a first pass checks every entry, a
// second writes them, so a hostile archive leaves nothing behind.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <system_error>

#include "zavren/support/runtime_provision.hpp"

namespace zavren::support {

using contracts::EngineError;

namespace fs = std::filesystem;

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

ArchivePtr open_reader(const fs::path& file, std::string* why) {
  ArchivePtr a(archive_read_new(), &archive_read_free);
  archive_read_support_format_all(a.get());
  archive_read_support_filter_all(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 65536) != ARCHIVE_OK) {
    *why = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open archive";
    return ArchivePtr(nullptr, &archive_read_free);
  }
  return a;
}

// A relative path without "..": it stays inside the folder it is resolved in.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name() ||
      relative.has_root_directory()) {
    return false;
  }
  int depth = 0;
  for (const fs::path& part : relative) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// A link target that climbs with "..": judged by its text alone it may look inside while
// climbing through another link of the archive ("a" -> ".", then "a/a/../.."), so none is taken.
bool climbs(const char* target) {
  for (const fs::path& part : fs::path(target)) {
    if (part == "..") return true;
  }
  return false;
}

// Entry names must be plain relative paths; links must point inside too.
std::optional<std::string> entry_problem(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr || *name == '\0') return std::string("an entry without a name");
  const fs::path path(name);
  for (const fs::path& part : path) {
    if (part == "..") return "entry leaves the folder: " + std::string(name);
  }
  if (!stays_inside(path)) return "entry leaves the folder: " + std::string(name);
  if (const char* hard = archive_entry_hardlink(entry)) {
    if (!stays_inside(fs::path(hard)) || climbs(hard)) {
      return "link leaves the folder: " + std::string(name);
    }
  }
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr) return "link without a target: " + std::string(name);
    if (!stays_inside(path.parent_path() / target) || climbs(target)) {
      return "link leaves the folder: " + std::string(name);
    }
  }
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && type != 0) {
    return "unsupported entry type: " + std::string(name);
  }
  return std::nullopt;
}

}  // namespace

Result<void, EngineError> unpack_archive_safely(const fs::path& file, const fs::path& folder) {
  std::string why;
  {
    ArchivePtr reader = open_reader(file, &why);
    if (!reader) return Err(EngineError::Io(why));
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
      if (auto problem = entry_problem(entry)) return Err(EngineError::Io(*problem));
      archive_read_data_skip(reader.get());
    }
    if (rc != ARCHIVE_EOF) {
      const char* text = archive_error_string(reader.get());
      return Err(EngineError::Io(text ? text : "damaged archive"));
    }
  }

  ArchivePtr reader = open_reader(file, &why);
  if (!reader) return Err(EngineError::Io(why));
  // Entry names were checked above and are joined to the folder here, so the full paths handed
  // to the writer are absolute by design; it still refuses ".." and writing through links.
  ArchivePtr writer(archive_write_disk_new(), &archive_write_free);
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const std::string target = (folder / archive_entry_pathname(entry)).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (const char* hard = archive_entry_hardlink(entry)) {
      const std::string link = (folder / hard).string();
      archive_entry_set_hardlink(entry, link.c_str());
    }
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      const char* text = archive_error_string(writer.get());
      return Err(EngineError::Io(text ? text : "cannot write entry"));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int data_rc = ARCHIVE_OK;
    while ((data_rc = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
           ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        const char* text = archive_error_string(writer.get());
        return Err(EngineError::Io(text ? text : "cannot write entry data"));
      }
    }
    if (data_rc != ARCHIVE_EOF) {
      const char* text = archive_error_string(reader.get());
      return Err(EngineError::Io(text ? text : "damaged archive"));
    }
    archive_write_finish_entry(writer.get());
  }
  if (rc != ARCHIVE_EOF) {
    const char* text = archive_error_string(reader.get());
    return Err(EngineError::Io(text ? text : "damaged archive"));
  }
  archive_write_close(writer.get());
  return {};
}

}  // namespace zavren::support

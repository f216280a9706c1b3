// A file written under a temporary name in the target's folder and renamed over the target only
// when complete. Private to the exporter.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/support/atomic_file.hpp"

namespace zavren::exporter::detail {

class OutputFile {
 public:
  // Creates a new temporary file beside `target` (mode 0666 before the umask). On failure an Io
  // error with the system's text; an existing target file that is read-only fails with
  // "Permission denied".
  static Result<OutputFile, contracts::EngineError> create(const std::string& target);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  std::FILE* stream() const { return file_; }
  const std::filesystem::path& temp_path() const { return file_on_disk_.temp_path(); }
  // Flushes, syncs and closes the file, then renames it over the target; an Io error with the
  // system's text on failure (the temporary file is removed).
  Result<void, contracts::EngineError> commit();

 private:
  OutputFile(std::FILE* file, support::AtomicFile file_on_disk)
      : file_(file), file_on_disk_(std::move(file_on_disk)) {}
  std::FILE* file_ = nullptr;  // a buffered stream on a descriptor of its own
  support::AtomicFile file_on_disk_;
};

}  // namespace zavren::exporter::detail

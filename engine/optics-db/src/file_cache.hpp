// A process-wide cache of objects parsed from files, keyed by the path text and the file's size
// and modification time: an unchanged file is parsed once, a changed one again. One lock guards
// the map and is held only for lookup and insertion; a poisoned lock bypasses the cache.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::optics_db {

template <class T>
class FileCache {
 public:
  using Key = std::tuple<std::string, std::uint64_t, std::int64_t, std::int64_t>;
  using Map = std::map<Key, std::shared_ptr<const T>>;

  explicit FileCache(std::string name) : map_(std::move(name)) {}

  // `parse` turns the file's bytes into T; `io_error` words a read failure.
  template <class Parse, class IoError>
  Result<std::shared_ptr<const T>, contracts::EngineError> get(std::string_view path,
                                                               std::uint64_t max_bytes,
                                                               Parse&& parse, IoError&& io_error) {
    struct stat st {};
    // The file a path text names (a name that is not UTF-8 in the studio's reversible form).
    const std::string p = raw_io::path_from_text(path).native();
    if (::stat(p.c_str(), &st) != 0) return Err(io_error(std::string(std::strerror(errno))));
    const Key key{p, static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    if (auto locked = map_.lock()) {
      auto it = (*locked)->find(key);
      if (it != (*locked)->end()) return it->second;
    }
    auto bytes = raw_io::read_regular_file(p, max_bytes);
    if (!bytes) return Err(io_error(bytes.error().text()));
    auto parsed = parse(std::move(bytes).value());
    if (!parsed) return Err(std::move(parsed).error());
    auto shared = std::make_shared<const T>(std::move(parsed).value());
    if (auto locked = map_.lock()) {
      Map& m = **locked;
      // Older versions of the same path are dropped: only the current file's entry is useful.
      for (auto it = m.begin(); it != m.end();) {
        it = std::get<0>(it->first) == p ? m.erase(it) : std::next(it);
      }
      m[key] = shared;
    }
    return shared;
  }

 private:
  support::PoisonMutex<Map> map_;
};

}  // namespace zavren::optics_db

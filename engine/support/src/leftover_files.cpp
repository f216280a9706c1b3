/*
 * Deletes temporary files that interrupted saves left behind. The owner's process id is read out
 * of the file name, and the file goes once that process no longer exists; an older name form
 * without an id is judged by how long the file has been quiet. Either way the entry must also be a
 * regular file of the effective user with a single link. The data folder sweep covers the folder
 * itself and its direct subfolders, with one clock reading for them all.
 */
#include "zavren/support/leftover_files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "temp_names.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::support {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSidecarTemp = ".sidecar.json.tmp.";
constexpr std::string_view kStudioTemp = ".tmp.";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}
bool is_lower_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z');
}

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// Reads "<digits>-" at the front of `text`; the number and the rest after the dash.
std::optional<std::pair<long, std::string_view>> pid_and_rest(std::string_view text) {
  std::size_t i = 0;
  long pid = 0;
  while (i < text.size() && is_digit(text[i])) {
    // Nine digits pass and a tenth is refused, so `pid` stays at or below 999999999 and cannot
    // overflow even a 32-bit long.
    if (i >= 9) return std::nullopt;  // longer than any process id
    pid = pid * 10 + (text[i] - '0');
    ++i;
  }
  // "1234-ab12" gives 1234 and "ab12". Zero is refused because kill() takes it as the caller's
  // process group, not as one process.
  if (i == 0 || i >= text.size() || text[i] != '-' || pid <= 0) return std::nullopt;
  return std::make_pair(pid, text.substr(i + 1));
}

// The process id after the last `marker` in `name`, when what follows it is "<pid>-<tag>" and
// `tag` passes `tag_ok`.
template <class TagOk>
std::optional<long> pid_after(std::string_view name, std::string_view marker, TagOk tag_ok) {
  // The last marker counts, so a target whose own name contains the marker still parses. A name
  // that starts with the marker has no target and is refused.
  const std::size_t at = name.rfind(marker);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  auto parsed = pid_and_rest(name.substr(at + marker.size()));
  if (!parsed || !tag_ok(parsed->second)) return std::nullopt;
  return parsed->first;
}

// Only `text` is folded to lower case; `suffix` must be given in lower case already.
bool ends_with_lower(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// ".<target>.<8 hex digits>.tmp", the target a project or a PSD file: the layer files' name of
// earlier versions, without a process id.
bool is_layer_file_temp_name(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kHex = 8;
  // The length check keeps the index arithmetic below in range. For ".a.psd.0123abcd.tmp" (19
  // characters) `hex_at` is 7, the dot before it is at 6, and the target is the 5 characters
  // "a.psd".
  if (name.size() < 1 + 1 + 1 + kHex + kEnd.size() || name.front() != '.') return false;
  if (name.substr(name.size() - kEnd.size()) != kEnd) return false;
  const std::size_t hex_at = name.size() - kEnd.size() - kHex;
  if (!all_of(name.substr(hex_at, kHex), is_hex) || name[hex_at - 1] != '.') return false;
  const std::string_view target = name.substr(1, hex_at - 2);
  return ends_with_lower(target, ".zavren") || ends_with_lower(target, ".psd");
}

// Signal 0 only tests for existence. EPERM means the process lives under another user, so just
// ESRCH counts as gone; an id that has since been reused keeps its file until a later sweep.
bool process_is_gone(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::optional<long> leftover_owner_pid(std::string_view name, SweptFolder kind) {
  // The writer's: ".<target>.zavren-tmp-<pid>-<hex tag>" (a decimal counter in earlier versions).
  if (const std::size_t at = name.rfind(detail::kTempMarker);
      at != std::string_view::npos && at > 1 && name.front() == '.') {
    // Decimal digits pass is_hex too, so the earlier counters are matched by the same test.
    const auto tag_ok = [](std::string_view tag) {
      return !tag.empty() && tag.size() <= 20 && all_of(tag, is_hex);
    };
    return pid_after(name, detail::kTempMarker, tag_ok);
  }
  const auto six = [](auto pred) {
    return [pred](std::string_view tag) { return tag.size() == 6 && all_of(tag, pred); };
  };
  // Tested before the plain marker, which is the tail of this one: its tags may use letters past
  // "f", which the hex test further down would refuse.
  if (name.rfind(kSidecarTemp) != std::string_view::npos) {
    return pid_after(name, kSidecarTemp, six(is_lower_alnum));
  }
  // This marker is so general that it is accepted only in a folder of the Studio kind.
  if (kind == SweptFolder::Studio) return pid_after(name, kStudioTemp, six(is_hex));
  return std::nullopt;
}

std::size_t remove_own_leftovers(const fs::path& folder, SweptFolder kind) {
  return remove_own_leftovers(folder, kind, std::chrono::system_clock::now());
}

std::size_t remove_own_leftovers(const fs::path& folder, SweptFolder kind,
                                 std::chrono::system_clock::time_point now) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const fs::path at = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  fs::directory_iterator it(at, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  auto& log = logger(LogTarget::StudioLib);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.empty()) continue;
    const std::optional<long> pid = leftover_owner_pid(name, kind);
    const bool layer_temp = !pid && is_layer_file_temp_name(name);
    // A name of neither form is left alone, and so is one whose owner still runs. Layer names go
    // on to the age check below.
    if (!layer_temp && (!pid || !process_is_gone(*pid))) continue;
    struct stat st {};
    // lstat judges a link as itself, so it fails the regular file test and its target is not
    // considered.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1) {
      continue;
    }
    // A layer file's old temporary name carries no process id: only one that nothing has
    // written to for a long while is a leftover (a running save writes it from start to end).
    if (layer_temp &&
        std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + kLeftoverQuietTime > now) {
      continue;
    }
    if (::unlink(path.c_str()) == 0) {
      ++removed;
      log.info("Removed the leftover of an interrupted save: {}", path.string());
    }
  }
  return removed;
}

std::size_t remove_own_leftovers_in_data_folder(const fs::path& data_dir) {
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = remove_own_leftovers(data_dir, SweptFolder::Studio, now);
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return removed;
  for (const fs::directory_entry& entry : it) {
    std::error_code kind;
    // Links are skipped so that the sweep stays inside the data folder; an entry that cannot be
    // inspected is skipped as well.
    if (entry.is_symlink(kind) || !entry.is_directory(kind)) continue;
    removed += remove_own_leftovers(entry.path(), SweptFolder::Studio, now);
  }
  return removed;
}

}  // namespace zavren::support

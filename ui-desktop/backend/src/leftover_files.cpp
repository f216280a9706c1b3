/*
 * Deletes temporary files that interrupted saves left in a folder. A file is judged by its name
 * first: most name forms carry the process id of the writer, and the file goes only if that
 * process no longer exists; layer files carry none and are judged by their age. The name must then
 * belong to a regular file of the current user. The data folder gets a wider scan, with one more
 * name form and its direct subfolders.
 */
#include "zavren/backend/leftover_files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "zavren/support/logging.hpp"

namespace zavren::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSidecarTemp = ".sidecar.json.tmp.";
constexpr std::string_view kExportTemp = ".zavren-tmp-";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_suffix_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z');
}

// Reads "<digits>-" at the front of `text`; the number and the rest after the dash.
std::optional<std::pair<long, std::string_view>> pid_and_rest(std::string_view text) {
  std::size_t i = 0;
  long pid = 0;
  while (i < text.size() && is_digit(text[i])) {
    // Stopping at the tenth digit also keeps `pid` below 1,000,000,000, so the sum cannot overflow
    // even a 32-bit long.
    if (i >= 9) return std::nullopt;  // longer than any process id
    pid = pid * 10 + (text[i] - '0');
    ++i;
  }
  // "812-a1b2c3" gives 812 and "a1b2c3". Zero is refused because kill() takes process id 0 as the
  // caller's whole process group.
  if (i == 0 || i >= text.size() || text[i] != '-' || pid <= 0) return std::nullopt;
  return std::make_pair(pid, text.substr(i + 1));
}

// Signal 0 sends nothing and only checks that the process exists. Only ESRCH counts as gone: EPERM
// means that it runs under another user. A process id that has been reused makes the file stay
// until a later scan.
bool process_is_gone(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Only `text` is lowered, so `suffix` must be given in lower case.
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

// "<name>.tmp.<pid>-<6 hex digits>": the temporary name of the studio's own files (the bridge
// files, the launch page, the catalogue's and the AI's files), known only in the data folder.
std::optional<long> studio_file_owner_pid(std::string_view name) {
  constexpr std::string_view kTemp = ".tmp.";
  // The last marker counts, so a name may itself contain ".tmp."; at least one character must
  // stand before it.
  const std::size_t at = name.rfind(kTemp);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  auto parsed = pid_and_rest(name.substr(at + kTemp.size()));
  if (!parsed || parsed->second.size() != 6) return std::nullopt;
  for (char c : parsed->second) {
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return std::nullopt;
  }
  return parsed->first;
}

// Returns the number of files removed. A folder that cannot be listed gives 0, and a file that
// cannot be removed is passed over.
std::size_t remove_leftovers_in(const fs::path& folder, std::chrono::system_clock::time_point now,
                                bool data_folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  auto& log = support::logger(support::LogTarget::StudioLib);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::optional<long> pid = leftover_owner_pid(name);
    if (!pid && data_folder) pid = studio_file_owner_pid(name);
    const bool layer_temp = !pid && is_layer_file_temp_name(name);
    // With a process id in the name, that process must be gone; without one, only a layer file's
    // temporary name goes on to the age test below.
    if (!layer_temp && (!pid || !process_is_gone(*pid))) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not a regular file here and stays.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    // A layer file's temporary name carries no process id: only one that nothing has written
    // to for a long while is a leftover (a running save writes it from start to end at once).
    if (layer_temp &&
        std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + kLeftoverQuietTime > now) {
      continue;
    }
    if (::unlink(entry.path().c_str()) == 0) {
      ++removed;
      log.info("Removed the leftover of an interrupted save: {}", entry.path().string());
    }
  }
  return removed;
}

}  // namespace

bool is_layer_file_temp_name(std::string_view name) {
  // ".<target>.<8 hex digits>.tmp", the target a project or a PSD file.
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kHex = 8;
  // The shortest possible name has 15 characters; this test keeps the subtractions below from
  // wrapping around.
  if (name.size() < 1 + 1 + 1 + kHex + kEnd.size() || name.front() != '.') return false;
  if (name.substr(name.size() - kEnd.size()) != kEnd) return false;
  // In ".a.psd.0123abcd.tmp" (19 characters) the hex digits start at 7, the dot before them is at
  // 6, and the target is "a.psd".
  const std::size_t hex_at = name.size() - kEnd.size() - kHex;
  for (char c : name.substr(hex_at, kHex))
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  if (name[hex_at - 1] != '.') return false;
  const std::string_view target = name.substr(1, hex_at - 2);
  return ends_with_lower(target, ".zavren") || ends_with_lower(target, ".psd");
}

std::optional<long> leftover_owner_pid(std::string_view name) {
  // "img.sidecar.json.tmp.812-x9k2m4" gives 812. Once this marker is found the name is settled
  // here: a bad ending returns nothing and the export form is not tried.
  if (const std::size_t at = name.rfind(kSidecarTemp); at != std::string_view::npos && at > 0) {
    auto parsed = pid_and_rest(name.substr(at + kSidecarTemp.size()));
    if (!parsed) return std::nullopt;
    const std::string_view suffix = parsed->second;
    if (suffix.size() != 6) return std::nullopt;
    for (char c : suffix) {
      if (!is_suffix_char(c)) return std::nullopt;
    }
    return parsed->first;
  }
  // The export form is ".<name>.zavren-tmp-<pid>-<1 to 20 digits>", with at least one character
  // between the leading dot and the marker.
  if (const std::size_t at = name.rfind(kExportTemp);
      at != std::string_view::npos && at > 1 && name.front() == '.') {
    auto parsed = pid_and_rest(name.substr(at + kExportTemp.size()));
    if (!parsed || parsed->second.empty() || parsed->second.size() > 20) return std::nullopt;
    for (char c : parsed->second) {
      if (!is_digit(c)) return std::nullopt;
    }
    return parsed->first;
  }
  return std::nullopt;
}

std::size_t remove_own_leftovers(const fs::path& folder) {
  return remove_own_leftovers(folder, std::chrono::system_clock::now());
}

std::size_t remove_own_leftovers(const fs::path& folder,
                                 std::chrono::system_clock::time_point now) {
  // Outside the data folder the general "<name>.tmp.<pid>-<hex>" form is not matched, as such a
  // file need not be the studio's own.
  return remove_leftovers_in(folder, now, false);
}

std::size_t remove_own_leftovers_in_data_folder(const fs::path& data_dir) {
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = remove_leftovers_in(data_dir, now, true);
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return removed;
  for (const fs::directory_entry& entry : it) {
    std::error_code kind;
    // The link test is needed because is_directory follows links: a linked folder is not entered.
    // Deeper folders are not scanned.
    if (entry.is_symlink(kind) || !entry.is_directory(kind)) continue;
    removed += remove_leftovers_in(entry.path(), now, true);
  }
  return removed;
}

}  // namespace zavren::backend

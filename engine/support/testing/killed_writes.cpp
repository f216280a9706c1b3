/*
 * Forks short-lived children to give tests a process id that has ended and the temporary file of a
 * save cut off before its rename.
 */
#include "killed_writes.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "zavren/support/atomic_file.hpp"

namespace zavren::support::testing {

long dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::filesystem::path write_killed_before_rename(const std::filesystem::path& target,
                                                 std::string_view bytes) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(report[0]);
    auto file = AtomicFile::create(target, {.mode = 0644});
    // A normal exit here makes the WIFSIGNALED check below fail, so the caller gets an empty path.
    if (!file || !file->write(bytes)) ::_exit(1);
    const std::string name = file->temp_path().string();
    (void)!::write(report[1], name.data(), name.size());
    ::close(report[1]);
    ::raise(SIGKILL);
    ::_exit(2);
  }
  ::close(report[1]);
  std::string name;
  char buffer[4096];
  // Ends once no write end is open, which is why the parent closed its own first.
  for (ssize_t n = 0; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) name.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  if (!WIFSIGNALED(status)) return {};
  return name;
}

}  // namespace zavren::support::testing

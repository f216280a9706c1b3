// zavren-ai-worker: runs the studio's neural-network models in a process of its own and speaks
// the worker protocol over standard input and output. It takes no arguments, installs no log
// output and writes nothing to standard error itself. Every ending of the loop exits with
// status 0; a fault the loop does not turn into a reply exits with status 101.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "zavren/ai_worker/worker_loop.hpp"

namespace {

[[noreturn]] void internal_fault() {
  std::fputs("zavren-ai-worker: internal fault\n", stderr);
  std::_Exit(101);
}

}  // namespace

int main() {
  // A studio that has gone away must not end the worker through a write to its closed pipe.
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(&internal_fault);
  // Each request's line, its image text and its pixels are a few large buffers of the same
  // sizes, request after request. Kept in the heap (up to the allocator's largest threshold)
  // and not handed back to the system after every request, they are reused as they are instead
  // of being mapped and cleared page by page each time.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  try {
    zavren::ai_worker::run_worker(0, 1, [] { return zavren::ai_worker::OnnxEngine::init(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavren-ai-worker: %s\n", e.what());
    return 101;
  } catch (...) {
    internal_fault();
  }
  return 0;
}

// A worker that misbehaves in one way, for the studio's supervision tests. It speaks just
// enough of the protocol: "ping" is answered with a pong (except by the kind that fails it),
// "shutdown" with ok; the first other request gets the misbehaviour, later ones a plain reply.
//   fails_ping         answers every request, ping included, with an error
//   dies_mid_exchange  exits without answering the first request after the ping
//   garbled_line       answers the first request after the ping with a line that is not JSON
//   hangs              never answers the first request after the ping
//   dies_mid_reply     writes the start of a reply to the first request after the ping and
//                      exits before the line is complete
//   scripted           answers the requests after the ping with the lines of the file that
//                      ZAVREN_STAND_IN_REPLIES names, one line per request, in order
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void reply(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

std::string pong() {
  return R"({"op":"pong","pid":)" + std::to_string(::getpid()) +
         R"(,"active_provider":"cpu","available_providers":["cpu"],"ort_version":"ONNX Runtime 1.31"})";
}

bool has_op(const std::string& line, const char* op) {
  return line.find(std::string("\"op\":\"") + op + "\"") != std::string::npos;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::string line;
  bool misbehaved = false;
#ifdef STAND_IN_KIND_scripted
  const char* script = std::getenv("ZAVREN_STAND_IN_REPLIES");
  std::ifstream replies(script != nullptr ? script : "");
#endif
  while (std::getline(std::cin, line)) {
#ifdef STAND_IN_KIND_fails_ping
    reply(R"({"op":"error","message":"stand-in refuses to start"})");
    continue;
#endif
    if (has_op(line, "ping")) {
      reply(pong());
      continue;
    }
    if (has_op(line, "shutdown")) {
      reply(R"({"op":"ok"})");
      return 0;
    }
#ifdef STAND_IN_KIND_scripted
    std::string next;
    if (!std::getline(replies, next)) return 4;
    reply(next);
    continue;
#endif
    if (!misbehaved) {
      misbehaved = true;
#if defined(STAND_IN_KIND_dies_mid_exchange)
      return 3;
#elif defined(STAND_IN_KIND_garbled_line)
      reply("}{ not a reply");
      continue;
#elif defined(STAND_IN_KIND_hangs)
      for (;;) ::pause();
#elif defined(STAND_IN_KIND_dies_mid_reply)
      std::cout << R"({"op":"verified","provider":"cpu"})" << std::flush;
      return 5;
#endif
    }
    if (has_op(line, "verify_model")) {
      reply(R"({"op":"verified","provider":"cpu"})");
    } else if (has_op(line, "unload_module")) {
      reply(R"({"op":"ok"})");
    } else {
      reply(R"({"op":"error","message":"stand-in cannot do that"})");
    }
  }
  return 0;
}

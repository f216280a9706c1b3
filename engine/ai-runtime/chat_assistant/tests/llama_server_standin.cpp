// A stand-in for the local chat-model server, started by the tests with the real server's
// command line: "--host 127.0.0.1 --port P -m MODEL -c N -ngl N -t N", the bearer key, like the
// real server's, in the environment variable LLAMA_API_KEY (or after "--api-key").
//
// It listens on the loopback port at once and answers "/health" with 503 while it "loads the
// model", then 200; "/v1/chat/completions" answers with the contents listed in the model file,
// one per request (the last one repeats), after checking the bearer key when one was given.
// The model file is a JSON object that sets its behaviour:
//   "warmup_ms"  how long loading lasts (default 200)
//   "unavailable_probes"  instead: loading lasts until this many "/health" probes were answered
//                "Loading model"
//   "mode"       "ok", "exit_during_load", "never_ready", "status_500", "non_json",
//                "no_choices", "slow" (waits "delay_ms" before each completion) or "impostor"
//                (another process, not the started one, listens on the port and serves as "ok")
//   "contents"   the model's texts
// Every completion request body is written beside the model file as "<model>.request.json",
// the command line as "<model>.args.json", and the "/health" answers so far as
// "<model>.health.json" ({"unavailable":n,"ready":n}), each through a temporary name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zavren/contracts/json/value.hpp"

namespace json = zavren::contracts::json;
using Clock = std::chrono::steady_clock;

namespace {

void write_beside(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(temporary.c_str(), path.c_str());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void answer(int fd, int status, const std::string& body) {
  const char* reason = status == 200   ? "OK"
                       : status == 401 ? "Unauthorized"
                       : status == 404 ? "Not Found"
                       : status == 503 ? "Service Unavailable"
                                       : "Internal Server Error";
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

struct Request {
  std::string method, path, authorization, body;
};

bool read_request(int fd, Request& out) {
  std::string data;
  char buffer[8192];
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::istringstream head(data.substr(0, head_end));
        std::string line;
        std::getline(head, line);
        std::istringstream first(line);
        first >> out.method >> out.path;
        while (std::getline(head, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const std::size_t colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          if (name == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
          if (name == "authorization") out.authorization = value;
        }
      }
    }
    if (head_end != std::string::npos && data.size() >= head_end + 4 + length) {
      out.body = data.substr(head_end + 4, length);
      return true;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string completion(const std::string& content) {
  json::Value message = json::Value::object();
  message.set("role", "assistant");
  message.set("content", content);
  json::Value choice = json::Value::object();
  choice.set("index", json::Number::from_unsigned(0));
  choice.set("message", std::move(message));
  choice.set("finish_reason", "stop");
  json::Value choices = json::Value::array();
  choices.push(std::move(choice));
  json::Value body = json::Value::object();
  body.set("choices", std::move(choices));
  body.set("model", "local-gguf");
  body.set("object", "chat.completion");
  return body.to_compact();
}

std::string error_body(int code, const char* message, const char* type) {
  return std::string(R"({"error":{"code":)") + std::to_string(code) + R"(,"message":")" + message +
         R"(","type":")" + type + R"("}})";
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, model, api_key;
  if (const char* key = std::getenv("LLAMA_API_KEY")) api_key = key;
  int port = 0;
  json::Value args = json::Value::array();
  for (int i = 1; i < argc; ++i) {
    args.push(std::string(argv[i]));
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--host" && has_value) host = argv[i + 1];
    if (arg == "--port" && has_value) port = std::atoi(argv[i + 1]);
    if (arg == "-m" && has_value) model = argv[i + 1];
    if (arg == "--api-key" && has_value) api_key = argv[i + 1];
  }
  if (host != "127.0.0.1" || port <= 0 || port > 65535 || model.empty()) return 2;
  write_beside(model + ".args.json", args.to_compact());

  auto script = json::Value::parse(read_file(model));
  if (!script) return 3;
  const json::Value& s = script.value();
  const auto number = [&](const char* key, double fallback) {
    const json::Value* v = s.find(key);
    return v && v->as_number() ? v->as_number()->as_f64() : fallback;
  };
  std::string mode =
      s.find("mode") && s.find("mode")->as_string() ? *s.find("mode")->as_string() : "ok";
  if (mode == "impostor") {
    // The started process only waits; a process of its own, gone with it, holds the port.
    if (::fork() != 0) {
      for (;;) ::pause();
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    mode = "ok";
  }
  const auto warmup = std::chrono::milliseconds(static_cast<long>(number("warmup_ms", 200)));
  const auto delay = std::chrono::milliseconds(static_cast<long>(number("delay_ms", 0)));
  const double unavailable_probes = number("unavailable_probes", -1);
  std::vector<std::string> contents;
  if (const json::Value* list = s.find("contents"); list && list->as_array()) {
    for (const json::Value& c : *list->as_array()) {
      if (c.as_string()) contents.push_back(*c.as_string());
    }
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
  if (::listen(listener, 16) != 0) return 4;

  const Clock::time_point started = Clock::now();
  if (mode == "exit_during_load") {
    std::this_thread::sleep_for(warmup);
    return 1;
  }
  std::size_t served = 0;
  std::size_t unavailable = 0;
  std::size_t ready = 0;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Request request;
    if (!read_request(fd, request)) {
      ::close(fd);
      continue;
    }
    const bool loading =
        mode == "never_ready" ||
        (unavailable_probes >= 0 ? static_cast<double>(unavailable) < unavailable_probes
                                 : Clock::now() - started < warmup);
    if (request.path == "/health") {
      ++(loading ? unavailable : ready);
      write_beside(model + ".health.json", R"({"unavailable":)" + std::to_string(unavailable) +
                                               R"(,"ready":)" + std::to_string(ready) + "}");
      if (loading) {
        answer(fd, 503, error_body(503, "Loading model", "unavailable_error"));
      } else {
        answer(fd, 200, R"({"status":"ok"})");
      }
    } else if (request.method == "POST" && request.path == "/v1/chat/completions") {
      write_beside(model + ".request.json", request.body);
      if (!api_key.empty() && request.authorization != "Bearer " + api_key) {
        answer(fd, 401, error_body(401, "Invalid API Key", "authentication_error"));
      } else if (loading) {
        answer(fd, 503, error_body(503, "Loading model", "unavailable_error"));
      } else if (mode == "status_500") {
        answer(fd, 500, error_body(500, "internal failure", "server_error"));
      } else if (mode == "non_json") {
        answer(fd, 200, "<html>not json</html>");
      } else if (mode == "no_choices") {
        answer(fd, 200, R"({"object":"chat.completion","choices":[]})");
      } else {
        if (mode == "slow") std::this_thread::sleep_for(delay);
        const std::string content =
            contents.empty() ? std::string() : contents[std::min(served, contents.size() - 1)];
        ++served;
        answer(fd, 200, completion(content));
      }
    } else {
      answer(fd, 404, error_body(404, "File Not Found", "not_found_error"));
    }
    ::close(fd);
  }
}

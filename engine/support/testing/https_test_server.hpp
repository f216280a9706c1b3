// A loopback HTTPS server for the download tests: a self-signed certificate for 127.0.0.1 made
// when the server starts (its PEM file is the CA the client is told to trust), and one route
// table of canned answers, including bodies that stall or end before their announced length.
#pragma once

#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavren::support::testing {

struct CannedAnswer {
  int status = 200;
  std::string body;
  // How many body bytes are sent (the rest is announced but never comes); -1 sends all.
  long sent = -1;
  // After the bytes sent: hold the connection open (a stalled body) instead of closing it.
  bool stall = false;
  // Leave out "Content-Length": the body then ends when the connection closes.
  bool omit_length = false;
};

class HttpsTestServer {
 public:
  explicit HttpsTestServer(const std::filesystem::path& folder) {
    // A client that gives up mid-answer (as a failing install does) closes its end while a worker
    // still writes: the write must fail, not end the whole test program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ca_file_ = folder / "loopback-ca.pem";
    make_certificate();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~HttpsTestServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  void route(const std::string& path, CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int requests() const { return requests_.load(); }

 private:
  void make_certificate() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert_, key_, EVP_sha256());
    std::FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, cert_);
    std::fclose(f);
  }

  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      ++requests_;
      const auto sp1 = request.find(' ');
      const auto sp2 = request.find(' ', sp1 + 1);
      const std::string path =
          sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      CannedAnswer answer{404, "not here"};
      {
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(path); it != routes_.end()) answer = it->second;
      }
      std::string head =
          "HTTP/1.1 " + std::to_string(answer.status) +
          (answer.status == 200 ? " OK" : " Not Found") +
          "\r\nContent-Type: application/octet-stream\r\n" +
          (answer.omit_length ? std::string()
                              : "Content-Length: " + std::to_string(answer.body.size()) + "\r\n") +
          "Connection: close\r\n\r\n";
      SSL_write(ssl, head.data(), static_cast<int>(head.size()));
      const std::size_t sent =
          answer.sent < 0 ? answer.body.size() : static_cast<std::size_t>(answer.sent);
      std::size_t at = 0;
      while (at < sent) {
        const int n = SSL_write(ssl, answer.body.data() + at,
                                static_cast<int>(std::min<std::size_t>(16384, sent - at)));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (answer.stall) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  std::filesystem::path ca_file_;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::map<std::string, CannedAnswer> routes_;
};

}  // namespace zavren::support::testing

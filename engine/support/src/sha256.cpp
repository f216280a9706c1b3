/*
 * Computes a SHA-256 digest over input fed in pieces, using one OpenSSL context per object.
 * Construction readies the context, updates add bytes in call order, and finish_hex closes the
 * calculation, so it comes last and once.
 */
#include "zavren/support/sha256.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zavren::support {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    // Only an out-of-memory condition gets here; nothing sensible can go on without a digest.
    std::fputs("zavren: SHA-256 context could not be created\n", stderr);
    std::abort();
  }
}

Sha256::~Sha256() {
  if (state_ && state_->ctx != nullptr) EVP_MD_CTX_free(state_->ctx);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer and adds nothing to the digest.
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so byte 0x3a becomes "3a" and 32 bytes give 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace zavren::support

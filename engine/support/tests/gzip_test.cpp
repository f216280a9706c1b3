#include "zavren/support/gzip.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zavren::support {
namespace {

using contracts::EngineError;

std::vector<std::uint8_t> compress(std::string_view text, int level = kGzipDefaultLevel) {
  return gzip_compress(text, level).value();
}

TEST(GzipTest, RoundTrips) {
  std::mt19937 rng(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string texts[] = {"", "x", R"({"faces":[],"poses":[]})", std::string(1 << 20, 'a'),
                               noise};
  for (const std::string& text : texts) {
    for (int level : {kGzipDefaultLevel, 0, 1, 9}) {
      const std::vector<std::uint8_t> packed = compress(text, level);
      ASSERT_GE(packed.size(), 18u);
      EXPECT_EQ(packed[0], 0x1f);
      EXPECT_EQ(packed[1], 0x8b);
      auto back = gzip_decompress_text(packed, text.size());
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, text);
    }
  }
  EXPECT_FALSE(gzip_compress(std::string_view("x"), 10));
}

TEST(GzipTest, ConcatenatedMembersDecodeAsOneStream) {
  std::vector<std::uint8_t> both = compress("hello, ");
  const std::vector<std::uint8_t> second = compress("world");
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(gzip_decompress_text(both, 100).value(), "hello, world");
}

TEST(GzipTest, ABombStopsAtTheCeiling) {
  // 64 MiB of zeros packs into about 64 KB.
  const std::string zeros(std::size_t{64} << 20, '\0');
  const std::vector<std::uint8_t> bomb = compress(zeros, 9);
  ASSERT_LT(bomb.size(), 100000u);
  auto r = gzip_decompress(bomb, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            EngineError::Io("gzip data decompresses to more than the limit of 1048576 bytes"));
  // Exactly at the ceiling is fine.
  EXPECT_TRUE(gzip_decompress(compress(std::string(1000, 'z')), 1000));
  EXPECT_FALSE(gzip_decompress(compress(std::string(1001, 'z')), 1000));
}

// ---- memory ---------------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define ZAVREN_NO_MEMORY_LIMITS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ZAVREN_NO_MEMORY_LIMITS 1
#endif
#endif

// The bytes of address space this process holds now.
std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs `work` in a child process that may take at most `headroom` bytes of address space beyond
// what it holds when it starts, and gives back the text the work returned, or how the child
// ended when it did not get that far (an uncaught bad_alloc ends it with SIGABRT).
std::string in_child_with_memory_limit(std::size_t headroom,
                                       const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    // noexcept: an exception escaping the work ends the child here instead of unwinding into
    // the test runner's copy.
    [&]() noexcept {
      close(pipe_ends[0]);
      const rlimit limit{address_space_in_use() + headroom, RLIM_INFINITY};
      const std::string answer = setrlimit(RLIMIT_AS, &limit) == 0 ? work() : "setrlimit failed";
      (void)!write(pipe_ends[1], answer.data(), answer.size());
    }();
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return answer;
}

std::string outcome(const Result<std::vector<std::uint8_t>, EngineError>& r) {
  return r ? "decoded " + std::to_string(r->size()) + " bytes" : r.error().text();
}

// `copies` gzip members of 64 MiB of zeros each, concatenated: 64 KB per member.
std::vector<std::uint8_t> zero_bomb(int copies) {
  static const std::vector<std::uint8_t> member =
      compress(std::string(std::size_t{64} << 20, '\0'), 9);
  std::vector<std::uint8_t> bomb;
  for (int i = 0; i < copies; ++i) bomb.insert(bomb.end(), member.begin(), member.end());
  return bomb;
}

TEST(GzipTest, MemoryStaysWithinTheCeilingWhateverTheStreamClaims) {
#ifdef ZAVREN_NO_MEMORY_LIMITS
  GTEST_SKIP() << "address-space limits do not mix with sanitizer shadow memory";
#else
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // A 1 GiB bomb under a 64 MiB ceiling: the buffer doubles up to the ceiling and no further, so
  // the ceiling, the half-size buffer it grew from and the smaller ones the allocator keeps are
  // all it ever takes (a buffer that overshot to 128 MiB, beside the 64 MiB it grew from, would
  // not fit).
  const std::vector<std::uint8_t> bomb = zero_bomb(16);
  EXPECT_EQ(in_child_with_memory_limit(144 * kMiB,
                                       [&] { return outcome(gzip_decompress(bomb, 64 * kMiB)); }),
            "gzip data decompresses to more than the limit of 67108864 bytes");

  // A few bytes whose trailer claims 4 GiB under a large ceiling: nothing is sized from the
  // claim; zlib then finds the claim wrong.
  std::vector<std::uint8_t> liar = compress("a few bytes of text");
  for (std::size_t i = liar.size() - 4; i < liar.size(); ++i) liar[i] = 0xff;
  EXPECT_EQ(in_child_with_memory_limit(
                64 * kMiB, [&] { return outcome(gzip_decompress(liar, std::size_t{16} << 30)); }),
            "invalid gzip data: incorrect length check");

  // 512 MiB of real output under a 1 GiB ceiling, with only 64 MiB to spare: an error, not an
  // uncaught bad_alloc.
  const std::vector<std::uint8_t> large = zero_bomb(8);
  EXPECT_EQ(in_child_with_memory_limit(
                64 * kMiB, [&] { return outcome(gzip_decompress(large, std::size_t{1} << 30)); }),
            "not enough memory to decompress the gzip data (limit 1073741824 bytes)");
#endif
}

TEST(GzipTest, DamagedStreamsFailWithAReason) {
  const std::vector<std::uint8_t> good = compress(std::string(5000, 'q') + "end");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  std::vector<std::uint8_t> bad_crc = good;
  bad_crc[bad_crc.size() - 6] ^= 0xff;
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back('!');
  const Case cases[] = {
      {"empty", {}, "gzip data is empty"},
      {"cut in the middle",
       {good.begin(), good.begin() + good.size() / 2},
       "gzip data is truncated"},
      {"trailer missing", {good.begin(), good.end() - 4}, "gzip data is truncated"},
      {"header only", {good.begin(), good.begin() + 10}, "gzip data is truncated"},
      {"not gzip", {'{', '}', '\n'}, "invalid gzip data: incorrect header check"},
      {"checksum wrong", bad_crc, "invalid gzip data: incorrect data check"},
      {"garbage after the stream", trailing,
       "gzip data has trailing bytes after the compressed stream"},
  };
  for (const Case& c : cases) {
    auto r = gzip_decompress(c.bytes, 1 << 20);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), EngineError::Io(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace zavren::support

// The decoder's OpenMP threads wait passively in a program that restarts itself as the studio
// does, unless the environment already says how they wait.
#include "zavren/raw_io/decoder_threads.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "zavren/raw_io/photo_import.hpp"

namespace zavren::raw_io {
namespace {

std::string run(const std::string& env) {
  const std::string cmd = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose " +
                          env + " '" + ZAVREN_DECODER_THREADS_PROBE + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The spin count the runtime reported last (the restarted program reports after the first).
std::string last_spin_count(const std::string& out) {
  const std::string key = "GOMP_SPINCOUNT = '";
  const std::size_t at = out.rfind(key);
  if (at == std::string::npos) return "none";
  return out.substr(at + key.size(), out.find('\'', at + key.size()) - at - key.size());
}

TEST(DecoderThreads, RestartMakesTheRuntimeWaitPassively) {
  const std::string plain = run("");
  EXPECT_NE(plain.find("policy=passive decoded=0"), std::string::npos) << plain;
  EXPECT_EQ(last_spin_count(plain), "0") << plain;
  // The user's own setting stays, and the program is not restarted.
  const std::string active = run("OMP_WAIT_POLICY=active");
  EXPECT_NE(active.find("policy=active decoded=0"), std::string::npos) << active;
  EXPECT_NE(last_spin_count(active), "0") << active;
  const std::string spin = run("GOMP_SPINCOUNT=1000");
  EXPECT_NE(spin.find("policy=unset"), std::string::npos) << spin;
  EXPECT_EQ(last_spin_count(spin), "1000") << spin;
}

// A thread that decodes on its own gives the picture the decoder's threads give, leaves the
// decodes of other threads as they were, and has its own threads back afterwards.
TEST(DecoderThreads, ADecodeOnItsThreadAloneGivesTheSamePicture) {
  const std::filesystem::path cr2 =
      std::filesystem::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2";
  if (!std::filesystem::exists(cr2)) GTEST_SKIP() << "missing fixture " << cr2;
  auto decode = [&] {
    auto r = decode_raw_to_acescg(cr2, std::nullopt, nullptr, 1, "CR2");
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(r->image) : contracts::ImageRgba8();
  };
  const contracts::ImageRgba8 shared = decode();
  contracts::ImageRgba8 alone;
  int during = 0, after = 0;
  const int before = omp_get_max_threads();
  std::thread([&] {
    {
      const DecodeOnThisThreadOnly only;
      during = omp_get_max_threads();
      alone = decode();
    }
    after = omp_get_max_threads();
  }).join();
  EXPECT_EQ(during, 1);
  EXPECT_EQ(after, before);
  EXPECT_EQ(omp_get_max_threads(), before);
  EXPECT_EQ(alone, shared);
  EXPECT_EQ(decode(), shared);
}

}  // namespace
}  // namespace zavren::raw_io

// The decoder's OpenMP threads wait passively in a program that restarts itself as the studio
// does, unless the environment already says how they wait.
#include "zavren/raw_io/decoder_threads.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace zavren::raw_io

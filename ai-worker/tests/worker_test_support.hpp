// Helpers of the worker tests: a private temporary folder, the fixtures, and a run of the
// request loop over files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "provider_test_support.hpp"
#include "zavren/support/process_launch.hpp"

namespace zavren::ai_worker::testing {

namespace fs = std::filesystem;

inline const fs::path kFixtures = ZAVREN_FIXTURES_DIR;
inline const fs::path kYunet = kFixtures / "models/face_detection_yunet_2023mar.onnx";
inline const fs::path kPortrait = kFixtures / "photos/astronaut.png";
inline const fs::path kWorkerExe = ZAVREN_AI_WORKER_EXE;
inline const fs::path kStandIns = ZAVREN_STAND_IN_DIR;

using provider_onnx_local::testing::read_bytes;
using provider_onnx_local::testing::TempDir;
using provider_onnx_local::testing::write_bytes;

// The real worker program, started as the studio starts it: requests on its standard input,
// replies on its standard output.
inline Result<support::ChildProcess, contracts::EngineError> start_worker_program() {
  return support::launch_process(
      kWorkerExe, {},
      {.stdin_stream = support::ChildStream::Pipe, .stdout_stream = support::ChildStream::Pipe});
}

// The output lines (without their line feeds).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

}  // namespace zavren::ai_worker::testing

// The worker's request loop over files, with the real inference engine (skipped when the set-up
// script could not fetch the ONNX Runtime library), and the worker program itself over pipes.
#include "zavren/ai_worker/worker_loop.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "worker_test_support.hpp"

namespace zavren::ai_worker {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using support::deadline_in;

// Drives the worker's request loop with whole scripts of request lines and compares the reply
// lines that come back. Most tests go through `run`, which puts the requests in a file, lets
// `run_worker` work through them and returns what it wrote, so each call is a complete worker
// session with an engine of its own. Two tests leave that path: one starts the real program over
// pipes to check its exit status, the other gives the loop an output that nobody reads.
class WorkerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnnxEngine::init()) GTEST_SKIP() << "ONNX Runtime library not available";
  }

  // The loop's whole output for `input`, with the engine `make`.
  std::string run(
      const std::string& input, const EngineFactory& make = [] { return OnnxEngine::init(); }) {
    write_bytes(dir_ / "in", input);
    const int in = ::open((dir_ / "in").c_str(), O_RDONLY);
    // A test may call `run` several times on the same folder; without O_TRUNC the tail of a longer
    // earlier reply would remain behind a shorter one.
    const int out = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Runs to its end on this thread, so the output is complete when it is read back. The
    // descriptors stay open and are the caller's to close.
    run_worker(in, out, make);
    ::close(in);
    ::close(out);
    return read_bytes(dir_ / "out");
  }

  TempDir dir_;
};

TEST_F(WorkerLoopTest, OneReplyPerRequestLine) {
  const std::string out =
      run("\n   \n\r\n"                                           // blank lines: no reply
          " \t{\"op\":\"unload_module\",\"module_id\":\"x\"} \n"  // answered despite the blanks
          "\xC2\xA0{\"op\":\"ping\"}\n"  // the reader sees the no-break space
          "{\"op\":\"nope\"}\n"
          "{\"op\":\"ping\"}");  // last line without a line feed
  const std::vector<std::string> lines = lines_of(out);
  // Seven lines go in and three of them are blank, which leaves four replies in request order.
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], R"({"op":"ok"})");
  // C2 A0 is valid UTF-8, so the loop goes on, but a no-break space is not JSON whitespace and the
  // request is refused.
  EXPECT_TRUE(lines[1].starts_with(R"({"op":"error","message":"Malformed RPC request: )"))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with(
      R"({"op":"error","message":"Malformed RPC request: unknown variant `nope`)"))
      << lines[2];
  EXPECT_TRUE(lines[3].starts_with(R"({"op":"pong","pid":)")) << lines[3];
  EXPECT_NE(lines[3].find(R"("ort_version":"ONNX Runtime 1.31")"), std::string::npos);
  // Matches "cpu" as the last entry of the provider list, whatever stands before it.
  EXPECT_NE(lines[3].find(R"("cpu"])"), std::string::npos) << "the CPU provider is always there";
}

TEST_F(WorkerLoopTest, EndsAtShutdownAndAtTextThatIsNotUtf8) {
  EXPECT_EQ(run("{\"op\":\"shutdown\"}\n{\"op\":\"ping\"}\n"), "{\"op\":\"ok\"}\n");
  // The byte FF cannot occur in UTF-8. Unlike malformed JSON, such a line gets no error reply, and
  // the ping after it stays unanswered.
  EXPECT_EQ(run("\xFF\xFE\n{\"op\":\"ping\"}\n"), "");
}

TEST_F(WorkerLoopTest, RequestFailuresAreErrorReplies) {
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  // Sizes follow from four bytes a pixel and one mask byte a pixel: 2 × 2 needs 16 bytes, while 20
  // base64 characters without padding give 15. In the two LaMa size cases only one buffer is
  // short: "/w==" is a single mask byte, "//8=" the two that a 2 × 1 photo needs.
  const Case cases[] = {
      {"image bytes short of the size",
       R"({"op":"analyze","photo_hash":"h","width":2,"height":2,"rgba_b64":"AAAAAAAAAAAAAAAAAAAA","enabled_models":[]})",
       R"({"op":"error","message":"Invalid parameter: Buffer size mismatch: expected 16 bytes, got 15"})"},
      {"analyze image not base64",
       R"({"op":"analyze","photo_hash":"h","width":1,"height":1,"rgba_b64":"AA A","enabled_models":[]})",
       R"({"op":"error","message":"Base64 image decode failed: Invalid symbol 32, offset 2."})"},
      {"LaMa mask not base64",
       R"({"op":"inpaint_lama","width":1,"height":1,"rgba_b64":"AAAAAA==","mask_b64":"*","model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Base64 decode failed for LaMa request"})"},
      {"LaMa mask shorter than the photo",
       R"({"op":"inpaint_lama","width":2,"height":1,"rgba_b64":"AAAAAAAAAAA=","mask_b64":"/w==","model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Invalid parameter: Inpaint mask size mismatch: expected 2 bytes (2 × 1), got 1"})"},
      {"LaMa image bytes short of the size",
       R"({"op":"inpaint_lama","width":2,"height":1,"rgba_b64":"AAAAAA==","mask_b64":"//8=","model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Invalid parameter: Buffer size mismatch: expected 8 bytes, got 4"})"},
      {"NAFNet image without padding",
       R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"AAAAAA","strength":1,"max_tile":512,"model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Base64 decode failed for NAFNet request: Invalid padding"})"},
      {"NaN strength is malformed",
       R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"","strength":null,"max_tile":1,"model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Malformed RPC request: invalid type: null, expected f32"})"},
  };
  for (const Case& c : cases) {
    // Comparing the whole output also proves that there is exactly one reply.
    EXPECT_EQ(run(c.request + "\n"), c.reply + "\n") << c.name;
  }
  // A model that does not load: the engine's text, escaped so the reply stays on one line.
  const std::string out = run(R"({"op":"verify_model","path":"/no/such\"model\n.onnx"})"
                              "\n");
  // Parsing turns the path's escapes into a real quote and a real line feed. If the reply carried
  // them unescaped, it would split into two lines.
  ASSERT_EQ(lines_of(out).size(), 1u) << out;
  EXPECT_TRUE(out.starts_with(R"({"op":"error","message":"GPU pipeline error: )")) << out;
  EXPECT_NE(out.find(R"(such\"model\n.onnx)"), std::string::npos) << out;
}

TEST_F(WorkerLoopTest, EngineThatCannotBeBuiltAnswersOnceWithoutReading) {
  const std::string out = run("{\"op\":\"ping\"}\n", [] {
    return Result<std::unique_ptr<OnnxEngine>, contracts::EngineError>(
        Err(contracts::EngineError::Gpu("ONNX Runtime init failed: no environment")));
  });
  // The waiting ping brings no pong: the factory's error is the entire output.
  EXPECT_EQ(out,
            "{\"op\":\"error\",\"message\":\"GPU pipeline error: ONNX Runtime init failed: no "
            "environment\"}\n");
}

TEST_F(WorkerLoopTest, VerifiesAndUnloadsTheDetector) {
  // Both requests share one run, so the unload reaches the engine that has just loaded the model.
  const std::string out = run(R"({"op":"verify_model","path":")" + kYunet.string() + "\"}\n" +
                              R"({"op":"unload_module","module_id":"yunet_face_detector"})" + "\n");
  EXPECT_EQ(out, "{\"op\":\"verified\",\"provider\":\"cpu\"}\n{\"op\":\"ok\"}\n");
}

TEST_F(WorkerLoopTest, ProgramExitsWithStatusZero) {
  // The end of the input.
  auto child = start_worker_program();
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_TRUE(child->write_all("{\"op\":\"ping\"}\n", deadline_in(std::chrono::seconds(20))));
  auto pong = child->read_line(deadline_in(std::chrono::seconds(20)));
  ASSERT_TRUE(pong) << pong.error().text();
  // The pid in the reply must be that of the started child.
  EXPECT_TRUE(pong->starts_with(R"({"op":"pong","pid":)" + std::to_string(child->pid()))) << *pong;
  // Closing the pipe is what gives the loop its end of input; with it open, the program would keep
  // waiting for requests.
  child->close_stdin();
  EXPECT_EQ(child->wait_until(deadline_in(std::chrono::seconds(20))), 0);

  // A shutdown answered.
  auto second = start_worker_program();
  ASSERT_TRUE(second);
  // Standard input stays open here, so only the shutdown request can end the program, and the ping
  // behind it must go unanswered.
  ASSERT_TRUE(second->write_all("{\"op\":\"shutdown\"}\n{\"op\":\"ping\"}\n",
                                deadline_in(std::chrono::seconds(20))));
  EXPECT_EQ(second->read_to_end(deadline_in(std::chrono::seconds(20))).value_or(""),
            "{\"op\":\"ok\"}\n");
  EXPECT_EQ(second->wait_until(deadline_in(std::chrono::seconds(20))), 0);
}

}  // namespace
}  // namespace zavren::ai_worker

namespace zavren::ai_worker {
namespace {

TEST_F(WorkerLoopTest, RepliesLostOnAClosedOutputDoNotStopTheLoop) {
  // Writing to a pipe without a reader raises SIGPIPE, whose default action would end the test
  // process; ignored, the write just fails.
  support::ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads the replies
  // The second request shows whether the loop reads on after its first reply is lost.
  write_bytes(dir_ / "in", "{\"op\":\"ping\"}\n{\"op\":\"unload_module\",\"module_id\":\"a\"}\n");
  const int in = ::open((dir_ / "in").c_str(), O_RDONLY);
  run_worker(in, fds[1], [] { return OnnxEngine::init(); });
  // Both lines were read: the input is at its end.
  char byte = 0;
  // The loop read through this same descriptor, so the file position is where it stopped; 0 means
  // end of file, an unread byte would give 1.
  EXPECT_EQ(::read(in, &byte, 1), 0);
  ::close(in);
  ::close(fds[1]);
}

}  // namespace
}  // namespace zavren::ai_worker

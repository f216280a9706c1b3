// Tethered capture: the watched folder's new files, the device lines, libgphoto2's detection of a
// camera card folder, and the four commands through the dispatcher.
#include "zavren/backend/tether_capture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/camera_query.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/engine_setup.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;

class TetherFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-tether-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    watch_ = root_ / "live";
    fs::create_directories(watch_);
  }
  void TearDown() override {
    set_imaging_device_query(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path write(const std::string& name, std::size_t bytes) {
    std::ofstream(watch_ / name, std::ios::binary) << std::string(bytes, 'x');
    return watch_ / name;
  }
  std::string at(const std::string& name) const { return (watch_ / name).string(); }

  fs::path root_;
  fs::path watch_;
};

TEST_F(TetherFolder, CaptureFilesAreKnownByTheirExtensionInAnyCase) {
  struct Case {
    const char* name;
    bool capture;
  };
  const Case cases[] = {{"DSC_0001.NEF", true},    {"a.JPEG", true},     {"IMG_1.cr3", true},
                        {"x.Rw2", true},           {".jpg", false},      {"photo.", false},
                        {"photo.jpg.part", false}, {"notes.txt", false}, {"clip.mp4", false},
                        {"noextension", false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_tether_capture_file(write(c.name, 10)), c.capture) << c.name;
  fs::create_directories(watch_ / "x.jpg");
  EXPECT_FALSE(is_tether_capture_file(watch_ / "x.jpg"));
  EXPECT_FALSE(is_tether_capture_file(watch_ / "missing.jpg"));
  fs::create_symlink(watch_ / "a.JPEG", watch_ / "link.jpg");
  EXPECT_TRUE(is_tether_capture_file(watch_ / "link.jpg"));
}

TEST_F(TetherFolder, ReportsEachNewCaptureOnceWhenItIsLargerThan512Bytes) {
  write("before.CR2", 100);
  TetherSession s = TetherSession::start(watch_.string(), std::nullopt, "thirds");
  EXPECT_TRUE(s.poll_new_captures().empty());

  write("before.CR2", 5000);  // present at the start: never reported, even when it grows
  write("IMG_0010.CR3", 2000);
  write("IMG_0009.CR3", 2000);
  write("small.jpg", 512);
  write("notes.txt", 9000);
  EXPECT_EQ(s.poll_new_captures(),
            (std::vector<std::string>{at("IMG_0009.CR3"), at("IMG_0010.CR3")}));
  write("small.jpg", 513);
  EXPECT_EQ(s.poll_new_captures(), std::vector<std::string>{at("small.jpg")});
  EXPECT_TRUE(s.poll_new_captures().empty());

  // Written again under a reported name: not again. Moved to a new capture name: reported.
  fs::remove(watch_ / "IMG_0009.CR3");
  write("IMG_0009.CR3", 3000);
  fs::rename(watch_ / "IMG_0010.CR3", watch_ / "IMG_0011.CR3");
  EXPECT_EQ(s.poll_new_captures(), std::vector<std::string>{at("IMG_0011.CR3")});
}

TEST_F(TetherFolder, AFolderCreatedAfterTheStartReportsEverythingInIt) {
  const fs::path later = root_ / "later";
  TetherSession s = TetherSession::start(later.string(), "wedding_glow", "thirds");
  EXPECT_TRUE(s.poll_new_captures().empty());
  fs::create_directories(later);
  std::ofstream(later / "A.jpg", std::ios::binary) << std::string(600, 'x');
  std::ofstream(later / "b.jpg", std::ios::binary) << std::string(600, 'x');
  EXPECT_EQ(s.poll_new_captures(),
            (std::vector<std::string>{(later / "A.jpg").string(), (later / "b.jpg").string()}));
}

// A watched folder that is a FIFO, or that holds FIFOs and devices under capture names: nothing
// is reported and no poll waits on them. The file system root is listed like any folder.
TEST_F(TetherFolder, FifosAndDevicesAreNeverReported) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  TetherSession piped = TetherSession::start((root_ / "pipe").string(), std::nullopt, "thirds");
  EXPECT_TRUE(piped.poll_new_captures().empty());

  TetherSession s = TetherSession::start(watch_.string(), std::nullopt, "thirds");
  ASSERT_EQ(::mkfifo((watch_ / "IMG_0001.CR2").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", watch_ / "IMG_0002.jpg");
  fs::create_symlink(watch_ / "IMG_0004.jpg", watch_ / "IMG_0003.jpg");
  fs::create_symlink(watch_ / "IMG_0003.jpg", watch_ / "IMG_0004.jpg");
  write("IMG_0005.jpg", 600);
  EXPECT_EQ(s.poll_new_captures(), std::vector<std::string>{at("IMG_0005.jpg")});
  EXPECT_TRUE(s.poll_new_captures().empty());

  TetherSession root = TetherSession::start("/", std::nullopt, "thirds");
  EXPECT_TRUE(root.poll_new_captures().empty());
}

// A large folder: many files that are no captures, and the folder's time set well in the past so
// that it can be trusted as unchanged.
void fill_with_junk(const fs::path& folder, int count) {
  for (int i = 0; i < count; ++i) std::ofstream(folder / ("junk_" + std::to_string(i) + ".txt"));
}
void age_folder(const fs::path& folder) {
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST_F(TetherFolder, AnUnchangedFolderIsNotListedAgainOnlyTheCapturesStillArriving) {
  fill_with_junk(watch_, 20000);
  write("IMG_0001.CR2", 100);  // still arriving
  age_folder(watch_);
  TetherSession s = TetherSession::start(watch_.string(), std::nullopt, "thirds");
  write("IMG_0002.CR2", 100);
  age_folder(watch_);
  EXPECT_TRUE(s.poll_new_captures().empty());

  // Written in place: the folder does not change, the capture is still found once complete.
  write("IMG_0002.CR2", 4000);
  EXPECT_EQ(s.poll_new_captures(), std::vector<std::string>{at("IMG_0002.CR2")});

  // A name that appears while the folder's time stays the same is not looked for; once the
  // folder's time moves, it is found.
  const fs::file_time_type listed = fs::last_write_time(watch_);
  write("IMG_0003.CR2", 4000);
  fs::last_write_time(watch_, listed);
  EXPECT_TRUE(s.poll_new_captures().empty());
  fs::last_write_time(watch_, listed + std::chrono::seconds(1));
  EXPECT_EQ(s.poll_new_captures(), std::vector<std::string>{at("IMG_0003.CR2")});
  EXPECT_TRUE(s.poll_new_captures().empty());
}

// A capture name that stays empty (a stray file) is not looked at on every poll: after a minute
// only the full listing, every 30 seconds, looks at it again.
TEST_F(TetherFolder, AStrayEmptyCaptureIsLookedAtAgainOnlyByTheFullListing) {
  using std::chrono::seconds;
  TetherSession s = TetherSession::start(watch_.string(), std::nullopt, "thirds");
  const auto t0 = std::chrono::steady_clock::now();
  write("IMG_0001.jpg", 0);
  EXPECT_TRUE(s.poll_new_captures(t0 + seconds(1)).empty());
  EXPECT_TRUE(s.poll_new_captures(t0 + seconds(35)).empty());  // a full listing: still empty
  write("IMG_0001.jpg", 4000);
  write("IMG_0002.jpg", 4000);
  EXPECT_EQ(s.poll_new_captures(t0 + seconds(62)), std::vector<std::string>{at("IMG_0002.jpg")});
  EXPECT_EQ(s.poll_new_captures(t0 + seconds(66)), std::vector<std::string>{at("IMG_0001.jpg")});
}

// The poll lists on the blocking pool and holds the tether lock only to take the session: the
// delivery thread is free at once, and stopping the session never waits for a listing.
TEST_F(TetherFolder, APollNeverHoldsUpTheDeliveryThreadOrTheTetherLock) {
  fill_with_junk(watch_, 20000);
  auto state = AppEngineState::create(AppEngines{}, RenderGraph{});
  CommandHandlers handlers = CommandHandlers::builtin();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Stands for a long job that holds the only blocking thread.
  handlers.set_async("open_session_folder", [released](const CommandContext&, const CommandArgs&) {
    return Result<BlockingJob, std::string>(BlockingJob([released]() -> CommandOutcome {
      released.wait();
      return CommandValue::of_json("null");
    }));
  });
  Dispatcher d(Dispatcher::Services{state, nullptr, nullptr}, std::move(handlers), 1, 1);
  auto deliver = [&](std::string_view cmd, const std::string& args) {
    auto sink = std::make_shared<testing::CollectingSink>();
    d.deliver(BridgeCall{"main", std::string(cmd), testing::parse(args), BridgeReply(sink, "1")});
    return sink;
  };
  const std::string folder = contracts::json::Value(watch_.string()).to_compact();
  const auto started = deliver("tether_start_session",
                               "{\"watchFolder\":" + folder + ",\"overlayGuide\":\"thirds\"}");
  (void)testing::result_of(started->wait_one());

  const auto busy = deliver("open_session_folder", R"({"folderPath":"/x"})");
  const auto poll = deliver("tether_poll_captures", "{}");
  EXPECT_EQ(poll->waiting(), 0u) << "the poll was answered on the delivery thread";

  // A listing in progress (the session's own lock held) does not keep the session from stopping.
  std::shared_ptr<TetherSlot> slot = **state->workflow.tether.lock();
  ASSERT_TRUE(slot);
  std::unique_lock listing(slot->polling);
  const auto stopped = deliver("tether_stop_session", "{}");
  EXPECT_EQ(stopped->waiting(), 1u);
  EXPECT_EQ(testing::result_of(stopped->wait_one()), "null");
  release.set_value();
  (void)busy->wait_one();
  listing.unlock();
  // The session went while the poll waited: it reports nothing.
  EXPECT_EQ(testing::result_of(poll->wait_one()), "[]");
}

TEST(TetherDevices, DeviceLinesGiveNameAndManufacturer) {
  const auto cams = parse_imaging_device_lines(
      "  Canon EOS R5 | Canon Inc. \r\nNikon Z6\nSony A7|\n|Orphan\n\n   \nLast|Maker|extra");
  ASSERT_EQ(cams.size(), 4u);
  EXPECT_EQ(cams[0].name, "Canon EOS R5");
  EXPECT_EQ(cams[0].manufacturer, "Canon Inc.");
  EXPECT_EQ(cams[1].manufacturer, "USB Camera");
  EXPECT_EQ(cams[2].manufacturer, "WPD/PTP");
  EXPECT_EQ(cams[3].name, "Last");
  EXPECT_EQ(cams[3].manufacturer, "Maker");
  for (const auto& c : cams) {
    EXPECT_EQ(c.transport, "Native Windows WPD/PTP");
    EXPECT_EQ(c.status, "Ready");
  }
}

TEST_F(TetherFolder, LibgphotoFindsACameraCardFolderThroughItsDiskDriver) {
  const fs::path card = root_ / "card";
  fs::create_directories(card / "DCIM" / "100CANON");
  const auto lines = camera_device_lines({card});
  if (!lines) GTEST_SKIP() << "libgphoto2 could not load its drivers";
  EXPECT_NE(lines->find("Mass Storage Camera"), std::string::npos) << *lines;
  // A folder without DCIM is no camera.
  const auto none = camera_device_lines({watch_});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->find("Mass Storage Camera"), std::string::npos) << *none;
}

TEST_F(TetherFolder, CommandsStartPollAndStopThroughTheDispatcher) {
  auto state = AppEngineState::create(start_engines(nullptr), RenderGraph::develop_chain());
  Dispatcher d(Dispatcher::Services{state, nullptr, nullptr}, CommandHandlers::builtin(), 1, 1);
  auto call = [&](std::string_view cmd, const std::string& args) {
    auto sink = std::make_shared<testing::CollectingSink>();
    d.deliver(BridgeCall{"main", std::string(cmd), testing::parse(args), BridgeReply(sink, "1")});
    return sink->wait_one(20);
  };
  // The answer's result exactly as the studio wrote it (members in their order).
  auto result = [&](std::string_view cmd, const std::string& args) {
    const std::string answer = call(cmd, args);
    (void)testing::result_of(answer);
    const std::string head = "\"result\":";
    const std::size_t at = answer.find(head);
    return at == std::string::npos
               ? answer
               : answer.substr(at + head.size(), answer.size() - at - head.size() - 1);
  };
  EXPECT_EQ(result("tether_poll_captures", "{}"), "[]");
  write("old.jpg", 900);
  const std::string folder = contracts::json::Value(watch_.string()).to_compact();
  EXPECT_EQ(result("tether_start_session", "{\"watchFolder\":" + folder +
                                               ",\"autoRecipeId\":null,"
                                               "\"overlayGuide\":\"thirds\"}"),
            "{\"watchFolder\":" + folder +
                ",\"autoRecipeId\":null,\"overlayGuide\":\"thirds\",\"active\":true,"
                "\"shotsCaptured\":0}");
  write("new.jpg", 900);
  EXPECT_EQ(result("tether_poll_captures", "{}"),
            "[" + contracts::json::Value(at("new.jpg")).to_compact() + "]");
  EXPECT_EQ(result("tether_stop_session", "{}"), "null");
  write("after.jpg", 900);
  EXPECT_EQ(result("tether_poll_captures", "{}"), "[]");
  EXPECT_NE(testing::error_of(call("tether_start_session", "{\"overlayGuide\":\"thirds\"}")), "");

  set_imaging_device_query([] { return std::optional<std::string>("Canon EOS R6|Canon\n"); });
  EXPECT_EQ(result("tether_discover_cameras", "{}"),
            "[{\"name\":\"Canon EOS R6\",\"manufacturer\":\"Canon\",\"transport\":\"Native "
            "Windows WPD/PTP\",\"status\":\"Ready\"}]");
  set_imaging_device_query([] { return std::optional<std::string>(); });
  EXPECT_EQ(result("tether_discover_cameras", "{}"), "[]");
}

}  // namespace
}  // namespace zavren::backend

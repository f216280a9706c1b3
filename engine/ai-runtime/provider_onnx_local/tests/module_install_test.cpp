/*
 * Runs module installs against a loopback HTTPS server and checks what is left on disk, in the
 * manifest and in the module list. The fixture points every registry entry and the face detector
 * at that server, with digests of bytes it holds itself, so a test decides the outcome by the
 * routes it adds. An install uses a valid file already in place, then a copy from the resource
 * folders, then the network. The tests count requests or look at the error to tell which source
 * was used. A failed install must leave neither a new file nor a record.
 */
#include <gtest/gtest.h>

#include "https_test_server.hpp"
#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/support/install_file.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using support::testing::CannedAnswer;
using support::testing::HttpsTestServer;
using testing::model_bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::string sha_of(const std::string& bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

// Only the beginning of the message is compared, because the text after it depends on how the
// request failed.
constexpr std::string_view kRequestFailed =
    "I/O error: Failed downloading official ONNX pack (connect once to download, or use 'Import "
    ".onnx' offline): ";

// Member order matters: the server is built from dir.path(), so dir must be declared, and thereby
// constructed, before it.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : server(dir.path()) {}

  // Every module downloads "/<id>.onnx" from the loopback server and expects `official`.
  ModuleSourceSettings loopback_settings() {
    ModuleSourceSettings s = testing::settings_without_sources();
    for (ModuleDefinition& d : s.registry) {
      d.download_url = server.url("/" + d.id + ".onnx");
      d.expected_sha256 = sha_of(official);
    }
    // The detector is not part of the registry, so the loop above does not reach it and it needs
    // its own source and digest.
    s.face_detector.download_url = server.url("/yunet.onnx");
    s.face_detector.expected_sha256 = sha_of(detector);
    // The server's certificate is accepted only through this CA file; the last test clears it to
    // get a refusal.
    s.ca_file = server.ca_file().string();
    // A short limit keeps the case with the stalled body from holding up the run.
    s.download_timeout_seconds = 2;
    return s;
  }
  std::unique_ptr<ModuleManager> open(ModuleSourceSettings s) {
    auto opened = ModuleManager::open(dir.path() / "models", std::move(s));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(opened);
    return std::move(opened).value();
  }
  fs::path model_path(const std::string& id) { return dir.path() / "models" / id / (id + ".onnx"); }

  TempDir dir;
  HttpsTestServer server;
  const std::string official = model_bytes(200000, 'o');
  const std::string detector = model_bytes(70000, 'y');
};

TEST_F(InstallTest, DownloadOutcomes) {
  struct Case {
    const char* name;
    CannedAnswer answer;
    std::string error_prefix;  // empty: installed
  };
  // Same size as the official model but other bytes, so only the digest can tell them apart.
  const std::string other = model_bytes(200000, 'x');
  const Case cases[] = {
      {"good file", {200, official}, ""},
      {"wrong digest",
       {200, other},
       "Invalid parameter: SHA-256 verification FAILED after download! Expected " +
           sha_of(official) + ", got " + sha_of(other)},
      {"404", {404, "no such model"}, std::string(kRequestFailed)},
      {"stalled body", {200, official, 100000, true}, "I/O error: Download interrupted: "},
      {"truncated body", {200, official, 150000, false}, "I/O error: Download interrupted: "},
  };
  for (const Case& c : cases) {
    // Each case starts without a models folder. Otherwise the file installed by the good case
    // would satisfy the later ones without a download.
    fs::remove_all(dir.path() / "models");
    auto m = open(loopback_settings());
    server.route("/lama_inpaint.onnx", c.answer);
    auto r = m->install_module("lama_inpaint");
    // Index 5 is lama_inpaint in the registry order. The list is read after the install, so it
    // shows the stored state and not just the returned one.
    const auto listed = m->list_modules()[5];
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(r->status, AiModuleInstallState::InstalledVerified) << c.name;
      EXPECT_TRUE(r->enabled) << c.name;
      EXPECT_TRUE(r->is_builtin_pack) << c.name;
      EXPECT_EQ(read_bytes(model_path("lama_inpaint")), official) << c.name;
      EXPECT_TRUE(listed.enabled) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string().rfind(c.error_prefix, 0), 0u)
          << c.name << ": " << r.error().to_string();
      // A failure leaves no model file and no record, and the list shows the module as not
      // installed and disabled.
      EXPECT_FALSE(fs::exists(model_path("lama_inpaint"))) << c.name;
      EXPECT_FALSE(m->load_manifest().records.count("lama_inpaint")) << c.name;
      EXPECT_EQ(listed.status, AiModuleInstallState::NotInstalled) << c.name;
      EXPECT_FALSE(listed.enabled) << c.name;
    }
  }
}

TEST_F(InstallTest, WrongDigestKeepsTheOlderFileAndLeavesNoPartial) {
  auto m = open(loopback_settings());
  const std::string older = model_bytes(90000, 'p');
  // Written after open, so the startup repair does not see it. It has no record and not the
  // official digest, so the install goes on to download.
  write_bytes(model_path("nafnet_denoise"), older);
  server.route("/nafnet_denoise.onnx", {200, model_bytes(1000, 'w')});
  auto r = m->install_module("nafnet_denoise");
  ASSERT_FALSE(r);
  // The invalid parameter kind shows that the download finished and the digest was refused; a
  // broken transfer would be an I/O error.
  EXPECT_EQ(r.error().kind(), contracts::EngineError::Kind::InvalidParameter);
  EXPECT_EQ(read_bytes(model_path("nafnet_denoise")), older);
  EXPECT_FALSE(fs::exists(support::partial_path_for(model_path("nafnet_denoise"))));
}

TEST_F(InstallTest, ValidFileInPlaceNeedsNoNetworkAndIsEnabledAgain) {
  auto m = open(loopback_settings());
  write_bytes(model_path("rtmpose_body"), official);
  ModulesManifest manifest;
  // The record is disabled on purpose: installing again must switch the module on even though the
  // file needs no replacing.
  manifest.records["rtmpose_body"] = InstalledRecord{sha_of(official), false, true};
  ASSERT_TRUE(m->save_manifest(manifest));
  auto r = m->install_module("rtmpose_body");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(InstallTest, ResourceCopyComesBeforeTheNetwork) {
  ModuleSourceSettings s = loopback_settings();
  const fs::path root = dir.path() / "bundled_models";
  // The first root does not exist. The search has to pass over it and go on to the second.
  s.resource_roots = {dir.path() / "missing_root", root};
  auto m = open(s);
  // A folder named like the model does not count, and a copy of another digest is passed over.
  fs::create_directories(root / "depth_anything_v2_small" / "depth_anything_v2_small.onnx");
  write_bytes(root / "birefnet_subject_matte" / "birefnet_subject_matte.onnx",
              model_bytes(500, 'd'));
  write_bytes(root / "rtmpose_body" / "rtmpose_body.onnx", official);
  // A partial file left by an earlier attempt goes first.
  write_bytes(support::partial_path_for(model_path("rtmpose_body")), "half");

  auto copied = m->install_module("rtmpose_body");
  ASSERT_TRUE(copied) << copied.error().to_string();
  EXPECT_EQ(read_bytes(model_path("rtmpose_body")), official);
  EXPECT_FALSE(fs::exists(support::partial_path_for(model_path("rtmpose_body"))));
  // No request at all: the resource copy alone satisfied the install.
  EXPECT_EQ(server.requests(), 0);

  // Neither resource entry is usable, so both installs fall through to the network, where no route
  // was added for them, and fail there.
  for (const char* id : {"depth_anything_v2_small", "birefnet_subject_matte"}) {
    auto r = m->install_module(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().to_string().rfind(std::string(kRequestFailed), 0), 0u) << id;
  }
}

TEST_F(InstallTest, FaceModulesBringTheDetectorFirst) {
  auto m = open(loopback_settings());
  // The module's own file is available from the start, so the first failure can only come from the
  // missing detector.
  server.route("/bisenet_face_parsing.onnx", {200, official});
  // Without the detector the module is not installed.
  auto r = m->install_module("bisenet_face_parsing");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(model_path("bisenet_face_parsing")));
  server.route("/yunet.onnx", {200, detector});
  // The same call succeeds once the detector can be fetched, so the earlier failure leaves nothing
  // that blocks a retry.
  r = m->install_module("bisenet_face_parsing");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read_bytes(m->face_detector_file_path()), detector);
  EXPECT_EQ(m->face_detector_file_path(),
            dir.path() / "models/yunet_face_detector/face_detection_yunet_2023mar.onnx");
}

TEST_F(InstallTest, InstallAllStopsAtTheFirstFailure) {
  auto m = open(loopback_settings());
  server.route("/yunet.onnx", {200, detector});
  // Every module but rtmpose_body gets a route, including those after it in the registry.
  for (const char* id :
       {"mediapipe_face_landmarker", "bisenet_face_parsing", "birefnet_subject_matte",
        "depth_anything_v2_small", "lama_inpaint", "nafnet_denoise"}) {
    server.route(std::string("/") + id + ".onnx", {200, official});
  }
  auto r = m->install_registry_modules();  // rtmpose_body (fourth) answers 404
  ASSERT_FALSE(r);
  const auto list = m->list_modules();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Indexes 0 to 2 were installed before the failure and stay so. Indexes 4 to 6 stay
    // uninstalled although the server has their files, which shows that the run stopped.
    EXPECT_EQ(list[i].status == AiModuleInstallState::InstalledVerified, i < 3) << list[i].id;
  }
}

TEST_F(InstallTest, EntryWithoutSourceIsImportOnly) {
  // Without a download source or resource copy, the install must ask for an import instead of
  // trying a request.
  auto m = open(testing::settings_without_sources());
  auto r = m->install_module("lama_inpaint");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Invalid parameter: Module 'lama_inpaint' requires importing a local .onnx file.");
}

TEST_F(InstallTest, UntrustedCertificateIsRefused) {
  ModuleSourceSettings s = loopback_settings();
  s.ca_file.clear();  // the system's certificates do not know the loopback server
  auto m = open(s);
  // The right file is on offer, so the refusal comes from the certificate and not from a missing
  // route.
  server.route("/lama_inpaint.onnx", {200, official});
  auto r = m->install_module("lama_inpaint");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind(std::string(kRequestFailed), 0), 0u);
  EXPECT_FALSE(fs::exists(model_path("lama_inpaint")));
}

}  // namespace
}  // namespace zavren::provider_onnx_local

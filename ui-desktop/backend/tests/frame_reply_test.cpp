// A frame's reply travels in pieces (its two pictures moved into pieces of their own): joined, the
// pieces must be exactly the frame's reply text, and the answer around them exactly the answer a
// single text gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/frame_replies.hpp"
#include "zavren/bridge_records/preview_frame.hpp"

namespace zavren::backend::testing {
namespace {

struct PictureCase {
  const char* name;
  std::string before;
  std::string after;
  std::size_t pieces;  // 5: both pictures in pieces of their own; 1: the whole text in one
};

TEST(FrameReply, PiecesJoinToTheFrameTextAndTheAnswer) {
  PreviewFrame frame;
  frame.meta.id = "2f0c";
  // A file name that spells the member's key: written escaped, so it is never taken for it.
  frame.meta.filename = "\"beforeDataUrl\":\"x\".jpg";
  frame.meta.format = "CR2";
  frame.histogram.bins = 2;
  frame.histogram.r = frame.histogram.g = frame.histogram.b = frame.histogram.luma = {0.5f, 1.0f};
  frame.history_label = "Exposure";
  frame.render_ms = 12.5;
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  const std::string jpeg = "data:image/jpeg;base64,/9j/4AAQSkZJRg+/";
  const std::string long_png = png + std::string(61, 'Q');
  const std::string long_jpeg = jpeg + std::string(70, 'z');
  const PictureCase cases[] = {
      {"two pictures", png, jpeg, 5},
      {"the same text twice", png, png, 5},
      {"no pictures", "", "", 5},
      {"a text to escape", "line\nbreak \"quoted\"", jpeg, 1},
      {"not ASCII", "caf\xc3\xa9", jpeg, 1},
      {"a backslash after whole words", png, jpeg + "\\", 1},
      // Long texts, read sixteen bytes at a time: one byte to escape inside a block or at its end.
      {"a control byte inside a long text", long_png + "\x1f" + long_png, jpeg, 1},
      {"a delete byte ending a block", png, long_jpeg.substr(0, 47) + "\x7f", 1},
      {"a quote in the last whole block", long_png, long_jpeg + "\"ab", 1},
      {"long texts to keep", long_png, long_jpeg, 5},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewFrame f = frame;
    f.before_data_url = c.before;
    f.after_data_url = c.after;
    const std::string whole = bridge_records::preview_frame_to_ipc_body(f);
    TextPieces pieces = preview_frame_pieces(f);
    EXPECT_EQ(pieces.size(), c.pieces);
    EXPECT_EQ(join_pieces(pieces), whole);

    auto sink = std::make_shared<CollectingSink>();
    BridgeReply(sink, "7").succeed(std::move(pieces));
    auto single = std::make_shared<CollectingSink>();
    BridgeReply(single, "7").succeed(whole);
    const std::string answer = sink->wait_one();
    EXPECT_EQ(answer, single->wait_one());
    EXPECT_EQ(answer, "{\"id\":7,\"ok\":true,\"result\":" + whole + "}");
  }
}

// The re-render's own frames keep their pictures in its caches: the reply's picture pieces are
// those cached texts themselves, and the whole answer reads as the frame's text.
TEST(FrameReply, SharedPicturesLeaveUncopied) {
  SharedPicturesFrame shared;
  shared.frame.meta.id = "2f0c";
  shared.frame.history_label = "Exposure";
  shared.before = std::make_shared<const std::string>("data:image/png;base64,iVBORw0KGgo=");
  shared.after = std::make_shared<const std::string>("data:image/jpeg;base64,/9j/4AAQ");
  shared.encoder_texts = true;
  PreviewFrame copied = shared.frame;
  copied.before_data_url = *shared.before;
  copied.after_data_url = *shared.after;
  const std::string whole = bridge_records::preview_frame_to_ipc_body(copied);

  const auto before = shared.before;
  const auto after = shared.after;
  TextPieces pieces = preview_frame_pieces(std::move(shared));
  ASSERT_EQ(pieces.size(), 5U);
  EXPECT_EQ(pieces[1].data(), before->data());
  EXPECT_EQ(pieces[3].data(), after->data());
  EXPECT_EQ(join_pieces(pieces), whole);

  // Without pictures the members are empty texts; a frame of unknown texts is checked first.
  SharedPicturesFrame empty;
  EXPECT_EQ(join_pieces(preview_frame_pieces(std::move(empty))),
            bridge_records::preview_frame_to_ipc_body(PreviewFrame{}));
  SharedPicturesFrame odd;
  odd.after = std::make_shared<const std::string>("say \"hi\"");
  PreviewFrame odd_copy;
  odd_copy.after_data_url = *odd.after;
  TextPieces one = preview_frame_pieces(std::move(odd));
  EXPECT_EQ(one.size(), 1U);
  EXPECT_EQ(join_pieces(one), bridge_records::preview_frame_to_ipc_body(odd_copy));
}

// A reply that holds frames inside it (a timeline's, a layer state's) has each frame's pictures
// moved into pieces of their own; a look-alike inside another text, a short data URL and any
// other member stay in the text, and the pieces always join to the reply.
TEST(FrameReply, PicturesOfFramesInsideARepliesTextGoApart) {
  const std::string png = "data:image/png;base64," + std::string(5000, 'A');
  const std::string jpeg = "data:image/jpeg;base64," + std::string(6000, 'B');
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> apart;  // the pictures moved into pieces, in order
  };
  const Case cases[] = {
      {"a frame inside a timeline",
       R"({"steps":[],"renderedFrame":{"beforeDataUrl":")" + png + R"(","afterDataUrl":")" + jpeg +
           R"(","renderMs":1}})",
       {png, jpeg}},
      {"two frames, after first",
       R"([{"afterDataUrl":")" + jpeg + R"("},{"beforeDataUrl":")" + png + R"("}])",
       {jpeg, png}},
      {"a short data URL", R"({"afterDataUrl":"data:image/png;base64,AAAA"})", {}},
      {"another member", R"({"thumbnail":")" + png + R"("})", {}},
      {"the member's name inside a text", R"({"note":"\"afterDataUrl\":\")" + png + R"(\""})", {}},
      {"no end", R"({"afterDataUrl":")" + png, {}},
      // What a file, layer, recipe or chat text may hold.
      {"the member's name in unicode escapes",
       R"({"fileName":"\u0022afterDataUrl\u0022:\u0022)" + png + R"("})",
       {}},
      {"a picture holding an escaped quote", R"({"afterDataUrl":")" + png + R"(\"more"})", {}},
      {"a picture holding an escaped backslash", R"({"beforeDataUrl":")" + png + R"(\\"})", {}},
      {"the member's name as a text",
       R"({"layerName":"afterDataUrl","mask":")" + png + R"("})",
       {}},
      {"a text ending in a backslash just before the member",
       R"({"folder":"C:\\","afterDataUrl":")" + jpeg + R"("})",
       {jpeg}},
      {"an empty picture, then one",
       R"({"beforeDataUrl":"","afterDataUrl":")" + jpeg + R"("})",
       {jpeg}},
      {"the picture at the very start and end", R"({"afterDataUrl":")" + jpeg + R"("})", {jpeg}},
      {"a member whose name only ends like it", R"({"x\"afterDataUrl":")" + png + R"("})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextPieces pieces = frame_pictures_apart(c.json);
    EXPECT_EQ(join_pieces(pieces), c.json);
    std::vector<std::string> apart;
    for (const TextPiece& piece : pieces) {
      if (piece.shared()) apart.push_back(*piece.shared());
    }
    EXPECT_EQ(apart, c.apart);
  }
}

}  // namespace
}  // namespace zavren::backend::testing

// The pixel measurements of the photo snapshot, the LIVE PHOTO STATE, the assistant's photo
// description and the system prompt.
#include "zavren/chat_assistant/photo_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zavren/chat_assistant/system_prompt.hpp"

namespace zavren::chat_assistant {
namespace {

using contracts::ImageRgba8;

// Gives an opaque image of one colour, so each sample a measurement takes sees the same pixel and
// a share can only come out as 0 or 100 percent.
ImageRgba8 filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                  std::uint8_t b) {
  // Widening `w` first makes the whole product a size_t; in 32 bits it could wrap for a very large
  // image.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  // The buffer holds exactly w × h × 4 bytes, so the result is dereferenced without a check.
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

TEST(PixelTelemetry, SampleCountAndThresholds) {
  // 4000 × 3000: step 1500, 8000 samples; every 1500th pixel is marked dark, the rest grey.
  std::vector<std::uint8_t> px(std::size_t{4000} * 3000 * 4, 128);
  // 12,000,000 pixels at a step of 1500 give the 8000 samples. Only one pixel in 1500 is black, so
  // a full scan would report about 0.07% dark, and a sampler landing between the marks would pick
  // up grey and miss both expectations below.
  for (std::size_t i = 0; i < 4000u * 3000u; i += 1500)
    px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 0;
  const PixelTelemetry big =
      measure_pixel_telemetry(*ImageRgba8::from_raw(4000, 3000, std::move(px)));
  EXPECT_FLOAT_EQ(big.dark_shadows, 100.0f);  // only the samples were darkened
  EXPECT_FLOAT_EQ(big.mean_luma, 0.0f);

  // Expected shares in percent for an image filled with r, g, b.
  struct Case {
    std::uint8_t r, g, b;
    float dark, blown;
  };
  // Luma exactly 28 is not dark; a channel of exactly 248 is blown.
  const Case cases[] = {
      {28, 28, 28, 0, 0}, {27, 27, 27, 100, 0}, {248, 0, 0, 0, 100}, {247, 247, 247, 0, 0}};
  // {248, 0, 0} has a luma of about 74, far from white, yet counts as blown: one channel at the
  // limit is enough. Three channels at 247 are not.
  for (const Case& c : cases) {
    const PixelTelemetry t = measure_pixel_telemetry(filled(50, 50, c.r, c.g, c.b));
    // The cast to int makes a failure print the number; a uint8_t would be streamed as a
    // character.
    EXPECT_FLOAT_EQ(t.dark_shadows, c.dark) << int(c.r);
    EXPECT_FLOAT_EQ(t.blown_highlights, c.blown) << int(c.r);
  }
  const PixelTelemetry warm = measure_pixel_telemetry(filled(50, 50, 200, 100, 50));
  // The cast is mean red minus mean blue: 200 - 50 = 150, positive for warm.
  EXPECT_FLOAT_EQ(warm.warm_rb_cast, 150.0f);
  // 59.8 + 58.7 + 5.7 = 124.2; the tolerance absorbs float rounding in the mean.
  EXPECT_NEAR(warm.mean_luma, 0.299 * 200 + 0.587 * 100 + 0.114 * 50, 1e-3);
  // An image without pixels has no samples, and its figures must be 0, not the NaN of a division
  // by zero.
  const PixelTelemetry none = measure_pixel_telemetry(ImageRgba8{});
  EXPECT_EQ(none.mean_luma, 0.0f);
  EXPECT_EQ(none.dark_shadows, 0.0f);
}

TEST(PixelTelemetry, ExifSummaryJoinsWhatIsKnown) {
  EXPECT_EQ(exif_summary("Canon EOS 5D", "EF50mm", 400u, 2.8f),
            "Canon EOS 5D · EF50mm · ISO 400 · f/2.8");
  // A whole aperture loses its decimals, and missing parts leave no separator behind.
  EXPECT_EQ(exif_summary(std::nullopt, std::nullopt, std::nullopt, 4.0f), "f/4");
  EXPECT_EQ(exif_summary(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "");
}

ChatPhotoContext open_photo() {
  ChatPhotoContext c;
  c.photo_loaded = true;
  c.photo_name = "Photo";
  c.width = 640;
  c.height = 480;
  c.mean_luma = 120.04f;
  c.dark_shadows = 3.25f;
  c.blown_highlights = 0.0f;
  c.warm_rb_cast = 0.0f;
  return c;
}

// Exposure keeps two decimals while the other sliders round to whole numbers: -12.4 becomes -12
// and 40.4 becomes 40. Develop sliders carry a sign even at zero; portrait and bokeh values have
// none.
TEST(LivePhotoState, FourLinesWithSignsAndRounding) {
  contracts::PreviewAdjustments a;
  a.exposure = 0.5f;
  a.contrast = -12.4f;
  a.ai_portrait.skin_smooth = 40.4f;
  EXPECT_EQ(
      describe_live_photo_state(open_photo(), a),
      "ACTIVE PHOTO: 'Photo' (640x480, EXIF: 'N/A').\n"
      "PIXEL TELEMETRY: mean_luma=120.0/255, dark_shadows=3.2%, blown_highlights=0.0%, "
      "warm_rb_cast=+0.0 (+warm/-cool).\n"
      "AI VISION: faces_detected=0, eyes_closed=false, glasses_glare_detected=false, "
      "subject_matte_ready=false, layers_count=1, active_backdrop_present=false, "
      "active_backdrop_rotation_deg=0, local_diffusion_installed=false.\n"
      "CURRENT SLIDERS: exposure=+0.50, contrast=-12, highlights=+0, shadows=+0, warmth=+0, "
      "tint=+0, vibrance=+0, clarity=+0, b&w=false, portrait_skin_smooth=40, portrait_eyes=0, "
      "portrait_teeth=0, portrait_glare=0, bokeh=0.");
  // Without a photo the adjustments are left out too, although `a` holds changed sliders.
  EXPECT_EQ(describe_live_photo_state(ChatPhotoContext{}, a), "NO PHOTO LOADED YET.");
}

TEST(PhotoDescription, FragmentsFollowTheStrictThresholds) {
  struct Case {
    float luma, blown, cast;
    std::uint64_t faces;
    bool glare;
    std::string expected_middle;
  };
  const Case cases[] = {
      {91.6f, 0, 0, 0, false,
       "the exposure is slightly dark (mean luma 92/255, 3% deep shadows) — lifting exposure and "
       "shadows will open it up cleanly"},
      {92.0f, 6.0f, 22.0f, 0, false, "overall exposure is well balanced (mean luma 92/255)"},
      {150.0f, 7.26f, -14.0f, 0, false,
       "about 7.3% of highlights are near clipping — recovering highlights first will protect "
       "bright detail"},
      {130.0f, 0, 22.5f, 0, false,
       "overall exposure is well balanced (mean luma 130/255); there is a noticeable warm/yellow "
       "cast we can gently cool down in White Balance"},
      {130.0f, 0, -14.5f, 2, true,
       "overall exposure is well balanced (mean luma 130/255); it leans slightly cool/blue; adding "
       "a touch of warmth will make tones feel more natural; I detect 2 face(s) with specular "
       "glasses glare we can reconstruct with LaMa AI"},
  };
  for (const Case& c : cases) {
    ChatPhotoContext ctx = open_photo();
    ctx.mean_luma = c.luma;
    ctx.blown_highlights = c.blown;
    ctx.warm_rb_cast = c.cast;
    ctx.faces_detected = c.faces;
    ctx.glasses_glare_detected = c.glare;
    EXPECT_EQ(describe_photo_for_chat("en", ctx),
              "I inspected \"Photo\" (640×480): " + c.expected_middle +
                  ". Tell me \"improve everything automatically\" to apply a balanced studio "
                  "pass, or ask for any specific edit (lighting, portrait retouch, scene "
                  "backdrop, or crop).")
        << c.luma;
  }
  // A face without glare gets a different ending from the glare case above.
  ChatPhotoContext faces = open_photo();
  faces.faces_detected = 1;
  EXPECT_NE(describe_photo_for_chat("pl", faces).find("wykryłem 1 twarz(e) — możemy"),
            std::string::npos);
  EXPECT_TRUE(describe_photo_for_chat("es", ChatPhotoContext{}).starts_with("Todavía no tienes"));
  // Language codes match exactly, so "ES" falls back to English.
  EXPECT_TRUE(describe_photo_for_chat("ES", ChatPhotoContext{}).starts_with("You don't have"));
}

TEST(SystemPrompt, LanguageStateStyleAndTheSixteenTools) {
  const std::string prompt = build_chat_system_prompt("pl", "NO PHOTO LOADED YET.", "STYLE");
  // Pins the order of the opening: role, language, live state, style, then the numbered rules. The
  // state and style strings are inserted unchanged.
  EXPECT_TRUE(prompt.starts_with(
      "You are Zavren AI, a warm, expert professional photographer and retoucher embedded inside "
      "Zavren Studio (100% offline desktop photo editor).\nRespond ALWAYS in Polish (Polski, "
      "natural and friendly).\nLIVE PHOTO STATE:\nNO PHOTO LOADED YET.\n\nSTYLE\n\nRULES:\n1. "));
  EXPECT_TRUE(prompt.ends_with("- {\"tool\":\"reset_original\"}"));
  std::vector<std::string> tools;
  // Collects each tool name from the prompt's list. The search text is 12 characters long, so `at
  // + 12` is the first letter of the name, which runs to the next quote.
  for (std::size_t at = prompt.find("\n- {\"tool\":\""); at != std::string::npos;
       at = prompt.find("\n- {\"tool\":\"", at + 1)) {
    const std::size_t from = at + 12;
    tools.push_back(prompt.substr(from, prompt.find('"', from) - from));
  }
  // Comparing whole vectors also catches a tool that is added, repeated or moved.
  EXPECT_EQ(tools,
            (std::vector<std::string>{"auto_doctor", "set_develop", "set_portrait", "set_scene",
                                      "apply_scene_backdrop", "rotate_backdrop", "flip_backdrop",
                                      "remove_backdrop", "rotate_image", "apply_filter",
                                      "add_effect", "clear_filters_fx", "set_crop",
                                      "offer_custom_backdrop", "undo_last", "reset_original"}));
  for (const char* english : {"en", "PL", "es-ES", ""}) {
    EXPECT_NE(build_chat_system_prompt(english, "", "")
                  .find("Respond ALWAYS in English (natural and friendly)."),
              std::string::npos);
  }
  EXPECT_NE(build_chat_system_prompt("es", "", "").find("Spanish (Español, natural and friendly)"),
            std::string::npos);
}

}  // namespace
}  // namespace zavren::chat_assistant

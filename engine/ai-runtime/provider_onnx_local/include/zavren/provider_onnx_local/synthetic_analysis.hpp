// A small builder of synthetic analysis results for tests and benchmarks: faces with a face mesh
// (eye, mouth and lip outlines, lids, iris centres and contours), a face-parsing map painted with
// the zone numbers, an elliptic subject matte, a gradient depth map and standing poses.
//
//   AiVisionMaskPack pack = SyntheticAnalysis(512, 512)
//                               .face({0.35f, 0.13f, 0.18f, 0.24f})
//                               .parsing(256, 256)
//                               .ellipse_matte(128, 128, 0.44f, 0.3f, 0.2f, 0.3f)
//                               .gradient_depth(64, 64)
//                               .pose()
//                               .pack();
//
// Thread safety: a builder is used by one thread; what it returns are plain values.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::provider_onnx_local {

struct SyntheticFace {
  // Face box, normalised: x, y, width, height.
  std::array<float, 4> bbox = {0.4f, 0.3f, 0.2f, 0.3f};
  // Landmark count: 478 with iris points, 468 without, fewer for a box-only face.
  std::size_t landmark_count = 478;
  bool eyes_closed = false;
  float eye_row = 0.40f;           // eye centres, fraction of the box height
  float mouth_row = 0.72f;         // mouth centre, fraction of the box height
  float mouth_half_width = 0.12f;  // half width of the mouth opening, fraction of the box width
};

class SyntheticAnalysis {
 public:
  SyntheticAnalysis(std::uint32_t width, std::uint32_t height) {
    pack_.photo_hash = std::string(64, '0');
    pack_.width = width;
    pack_.height = height;
  }

  SyntheticAnalysis& face(const SyntheticFace& spec) {
    faces_.push_back(spec);
    pack_.faces.push_back(make_face(spec, pack_.faces.size()));
    return *this;
  }

  // Paints every face's zones into a gw × gh parsing map (background 0 elsewhere).
  SyntheticAnalysis& parsing(std::uint32_t gw, std::uint32_t gh) {
    pack_.parsing_w = gw;
    pack_.parsing_h = gh;
    pack_.parsing_classes.assign(std::size_t{gw} * gh, parsing_class::kBackground);
    for (std::uint32_t y = 0; y < gh; ++y) {
      for (std::uint32_t x = 0; x < gw; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(gw);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(gh);
        for (const SyntheticFace& f : faces_) {
          const std::uint8_t c = zone_at(f, u, v);
          if (c != parsing_class::kBackground) pack_.parsing_classes[std::size_t{y} * gw + x] = c;
        }
      }
    }
    return *this;
  }

  // A soft ellipse: 255 inside `inner` of the radii, falling to 0 at the radii.
  SyntheticAnalysis& ellipse_matte(std::uint32_t gw, std::uint32_t gh, float cx, float cy, float rx,
                                   float ry, float inner = 0.8f) {
    pack_.matte_w = gw;
    pack_.matte_h = gh;
    pack_.subject_matte.assign(std::size_t{gw} * gh, 0);
    for (std::uint32_t y = 0; y < gh; ++y) {
      for (std::uint32_t x = 0; x < gw; ++x) {
        const float u = ((static_cast<float>(x) + 0.5f) / static_cast<float>(gw) - cx) / rx;
        const float v = ((static_cast<float>(y) + 0.5f) / static_cast<float>(gh) - cy) / ry;
        const float d = std::sqrt(u * u + v * v);
        const float a = std::clamp((1.0f - d) / std::max(1.0f - inner, 0.0001f), 0.0f, 1.0f);
        pack_.subject_matte[std::size_t{y} * gw + x] =
            static_cast<std::uint8_t>(std::lround(a * 255.0f));
      }
    }
    return *this;
  }

  // Depth growing from the top row (0, far) to the bottom row (255, near).
  SyntheticAnalysis& gradient_depth(std::uint32_t gw, std::uint32_t gh) {
    pack_.depth_w = gw;
    pack_.depth_h = gh;
    pack_.depth_map.assign(std::size_t{gw} * gh, 0);
    for (std::uint32_t y = 0; y < gh; ++y) {
      const auto v = static_cast<std::uint8_t>(gh > 1 ? y * 255 / (gh - 1) : 0);
      std::fill_n(pack_.depth_map.begin() + std::size_t{y} * gw, gw, v);
    }
    return *this;
  }

  // A standing person under each face (17 keypoints), shoulders tilted by `shoulder_drop`.
  SyntheticAnalysis& pose(float shoulder_drop = 0.0f) {
    for (const SyntheticFace& f : faces_) {
      const float cx = f.bbox[0] + 0.5f * f.bbox[2];
      const float top = f.bbox[1];
      const float hh = f.bbox[3];
      const float ww = f.bbox[2];
      AiBodyPose p;
      p.person_index = pack_.poses.size();
      auto k = [&](float x, float y) {
        p.keypoints.push_back({std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f), 0.9f});
      };
      k(cx, top + 0.55f * hh);              // nose
      k(cx - 0.18f * ww, top + 0.4f * hh);  // eyes
      k(cx + 0.18f * ww, top + 0.4f * hh);
      k(cx - 0.45f * ww, top + 0.45f * hh);  // ears
      k(cx + 0.45f * ww, top + 0.45f * hh);
      k(cx - 1.1f * ww, top + 1.45f * hh - shoulder_drop);  // shoulders
      k(cx + 1.1f * ww, top + 1.45f * hh + shoulder_drop);
      k(cx - 1.3f * ww, top + 2.3f * hh);  // elbows
      k(cx + 1.3f * ww, top + 2.3f * hh);
      k(cx - 1.2f * ww, top + 3.0f * hh);  // wrists
      k(cx + 1.2f * ww, top + 3.0f * hh);
      k(cx - 0.7f * ww, top + 3.2f * hh);  // hips
      k(cx + 0.7f * ww, top + 3.2f * hh);
      k(cx - 0.7f * ww, top + 4.3f * hh);  // knees
      k(cx + 0.7f * ww, top + 4.3f * hh);
      k(cx - 0.7f * ww, top + 5.3f * hh);  // ankles
      k(cx + 0.7f * ww, top + 5.3f * hh);
      pack_.poses.push_back(std::move(p));
    }
    return *this;
  }

  const AiVisionMaskPack& pack() const { return pack_; }

  AiPhotoAnalysisResult result() const {
    AiPhotoAnalysisResult r;
    r.photo_hash = pack_.photo_hash;
    r.width = pack_.width;
    r.height = pack_.height;
    r.provider_used = AiExecutionProvider::Cpu;
    r.engine_source = engine_source_for(r.provider_used);
    r.faces = pack_.faces;
    r.poses = pack_.poses;
    if (auto packed = pack_.to_gz_b64()) r.mask_pack_gz_b64 = std::move(*packed);
    return r;
  }

 private:
  struct Layout {
    float lx, rx, ey, mx, my, bw, bh, mw;
  };
  static Layout layout(const SyntheticFace& f) {
    const auto& b = f.bbox;
    return Layout{b[0] + 0.32f * b[2],
                  b[0] + 0.68f * b[2],
                  b[1] + f.eye_row * b[3],
                  b[0] + 0.5f * b[2],
                  b[1] + f.mouth_row * b[3],
                  b[2],
                  b[3],
                  f.mouth_half_width};
  }

  static float ellipse(float u, float v, float cx, float cy, float rx, float ry) {
    const float a = (u - cx) / rx;
    const float b = (v - cy) / ry;
    return a * a + b * b;
  }

  static std::uint8_t zone_at(const SyntheticFace& f, float u, float v) {
    const Layout l = layout(f);
    const auto& b = f.bbox;
    const float cx = b[0] + 0.5f * b[2];
    if (ellipse(u, v, l.lx, l.ey, 0.09f * l.bw, 0.035f * l.bh) < 1.0f)
      return parsing_class::kLeftEye;
    if (ellipse(u, v, l.rx, l.ey, 0.09f * l.bw, 0.035f * l.bh) < 1.0f)
      return parsing_class::kRightEye;
    if (ellipse(u, v, l.mx, l.my, l.mw * l.bw, 0.02f * l.bh) < 1.0f) return parsing_class::kMouth;
    if (ellipse(u, v, l.mx, l.my, 1.4f * l.mw * l.bw, 0.06f * l.bh) < 1.0f) {
      return v < l.my ? parsing_class::kUpperLip : parsing_class::kLowerLip;
    }
    if (ellipse(u, v, cx, (l.ey + l.my) / 2.0f, 0.07f * l.bw, 0.12f * l.bh) < 1.0f) {
      return parsing_class::kNose;
    }
    if (ellipse(u, v, cx, b[1] + 0.55f * b[3], 0.5f * b[2], 0.5f * b[3]) < 1.0f) {
      return parsing_class::kSkin;
    }
    if (ellipse(u, v, cx, b[1] + 0.4f * b[3], 0.62f * b[2], 0.62f * b[3]) < 1.0f &&
        v < b[1] + 0.45f * b[3]) {
      return parsing_class::kHair;
    }
    if (std::fabs(u - cx) < 0.22f * b[2] && v >= b[1] + b[3] && v < b[1] + 1.3f * b[3]) {
      return parsing_class::kNeck;
    }
    return parsing_class::kBackground;
  }

  static void ring(std::vector<AiPoint>& pts, std::initializer_list<int> idx, float cx, float cy,
                   float rx, float ry) {
    const float n = static_cast<float>(idx.size());
    int k = 0;
    for (int i : idx) {
      if (static_cast<std::size_t>(i) >= pts.size()) continue;
      const float a = 6.2831853f * static_cast<float>(k++) / n;
      pts[i] = {std::clamp(cx + rx * std::cos(a), 0.0f, 1.0f),
                std::clamp(cy + ry * std::sin(a), 0.0f, 1.0f)};
    }
  }

  static AiFaceDetection make_face(const SyntheticFace& f, std::size_t index) {
    const Layout l = layout(f);
    const auto& b = f.bbox;
    AiFaceDetection face;
    face.face_index = index;
    face.label = "Person " + std::to_string(index + 1);
    face.bbox = b;
    face.confidence = 0.95f;
    face.left_eye_ear = f.eyes_closed ? 0.1f : 0.3f;
    face.right_eye_ear = face.left_eye_ear;
    face.eyes_closed = f.eyes_closed;
    std::vector<AiPoint>& pts = face.landmarks2d;
    pts.resize(f.landmark_count);
    // Every point starts on the face oval; the features used by the tools are placed below.
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(pts.size());
      pts[i] = {b[0] + b[2] * (0.5f + 0.48f * std::cos(a)),
                b[1] + b[3] * (0.55f + 0.45f * std::sin(a))};
    }
    ring(pts, {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246}, l.lx,
         l.ey, 0.09f * l.bw, 0.035f * l.bh);
    ring(pts, {362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398},
         l.rx, l.ey, 0.09f * l.bw, 0.035f * l.bh);
    ring(pts, {78,  191, 80,  81,  82,  13, 312, 311, 310, 415,
               308, 324, 318, 402, 317, 14, 87,  178, 88,  95},
         l.mx, l.my, l.mw * l.bw, 0.02f * l.bh);
    ring(pts, {61,  185, 40,  39,  37,  0,  267, 269, 270, 409,
               291, 375, 321, 405, 314, 17, 84,  181, 91,  146},
         l.mx, l.my, 1.4f * l.mw * l.bw, 0.06f * l.bh);
    if (pts.size() > 374) {
      pts[145] = {l.lx, l.ey + 0.035f * l.bh};  // lower lids
      pts[374] = {l.rx, l.ey + 0.035f * l.bh};
    }
    const float ir = 0.035f * l.bw;
    if (pts.size() >= 478) {
      pts[468] = {l.lx, l.ey};
      ring(pts, {469, 470, 471, 472}, l.lx, l.ey, ir, ir * static_cast<float>(1.0));
      pts[473] = {l.rx, l.ey};
      ring(pts, {474, 475, 476, 477}, l.rx, l.ey, ir, ir);
    }
    face.left_iris =
        pts.size() >= 469 ? pts[468] : AiPoint{b[0] + 0.34f * b[2], b[1] + 0.4f * b[3]};
    face.right_iris =
        pts.size() >= 474 ? pts[473] : AiPoint{b[0] + 0.66f * b[2], b[1] + 0.4f * b[3]};
    return face;
  }

  AiVisionMaskPack pack_;
  std::vector<SyntheticFace> faces_;
};

}  // namespace zavren::provider_onnx_local

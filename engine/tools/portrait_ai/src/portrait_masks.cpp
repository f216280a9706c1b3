#include "zavren/portrait_ai/portrait_masks.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/box_pass.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::portrait_ai {

using contracts::ImageRgba8;
using support::parallel_rows;
using tool_common::round_int;
using tool_common::smoothstep;

namespace {

constexpr int kLeftEyeOutline[] = {33,  7,   163, 144, 145, 153, 154, 155,
                                   133, 173, 157, 158, 159, 160, 161, 246};
constexpr int kRightEyeOutline[] = {362, 382, 381, 380, 374, 373, 390, 249,
                                    263, 466, 388, 387, 386, 385, 384, 398};
constexpr int kMouthOutline[] = {78,  191, 80,  81,  82,  13, 312, 311, 310, 415,
                                 308, 324, 318, 402, 317, 14, 87,  178, 88,  95};
constexpr int kLipsOutline[] = {61,  185, 40,  39,  37,  0,  267, 269, 270, 409,
                                291, 375, 321, 405, 314, 17, 84,  181, 91,  146};

float luma(float r, float g, float b) {
  return 0.299f * r + 0.587f * g + 0.114f * b;
}

float lab_f(float t) {
  return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f;
}
float lab_f_inverse(float t) {
  const float t3 = t * t * t;
  return t3 > 0.008856f ? t3 : (t - 0.13793103f) / 7.787f;
}

struct Window {
  std::int64_t x0, x1, y0, y1;  // inclusive, clamped to the image
};

// v as a pixel index, clamped to -1 .. limit before it becomes an integer (positions from an
// analysis may be anywhere).
std::int64_t to_pixel(float v, std::uint32_t limit) {
  return static_cast<std::int64_t>(std::clamp(v, -1.0f, static_cast<float>(limit)));
}

// The pixel box around (cx, cy), cut to the image; empty when a value is not a number.
Window window(float cx, float cy, float ex, float ey, std::uint32_t w, std::uint32_t h) {
  if (!(std::isfinite(cx - ex) && std::isfinite(cx + ex) && std::isfinite(cy - ey) &&
        std::isfinite(cy + ey))) {
    return Window{0, -1, 0, -1};
  }
  return Window{std::max<std::int64_t>(to_pixel(std::floor(cx - ex), w), 0),
                std::min<std::int64_t>(to_pixel(std::ceil(cx + ex), w), std::int64_t{w} - 1),
                std::max<std::int64_t>(to_pixel(std::floor(cy - ey), h), 0),
                std::min<std::int64_t>(to_pixel(std::ceil(cy + ey), h), std::int64_t{h} - 1)};
}

void ellipse_stamp(Plane& plane, std::uint32_t w, std::uint32_t h, float cx, float cy, float rx,
                   float ry, float peak) {
  if (w == 0 || h == 0) return;
  const Window win = window(cx, cy, 1.2f * rx, 1.2f * ry, w, h);
  const float nx = std::max(rx, 1.0f);
  const float ny = std::max(ry, 1.0f);
  for (std::int64_t y = win.y0; y <= win.y1; ++y) {
    for (std::int64_t x = win.x0; x <= win.x1; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f - cx) / nx;
      const float dy = (static_cast<float>(y) + 0.5f - cy) / ny;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (!(d < 1.1f)) continue;
      float& v = plane[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
      v = std::max(v, peak * (1.0f - smoothstep(0.35f, 1.05f, d)));
    }
  }
}

void blob_stamp(Plane& plane, std::uint32_t w, std::uint32_t h, float cx, float cy, float rx,
                float ry) {
  if (w == 0 || h == 0) return;
  const Window win = window(cx, cy, 1.85f * rx, 1.85f * ry, w, h);
  const float nx = std::max(rx, 1.0f);
  const float ny = std::max(ry, 1.0f);
  for (std::int64_t y = win.y0; y <= win.y1; ++y) {
    for (std::int64_t x = win.x0; x <= win.x1; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f - cx) / nx;
      const float dy = (static_cast<float>(y) + 0.5f - cy) / ny;
      const float d2 = dx * dx + dy * dy;
      if (!(d2 < 3.4f)) continue;
      float& v = plane[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
      v = std::max(v, std::exp(-1.15f * d2));
    }
  }
}

float face_w(const AiFaceDetection& f, std::uint32_t w) {
  return std::max(16.0f, f.bbox[2] * static_cast<float>(w));
}
float face_h(const AiFaceDetection& f, std::uint32_t h) {
  return std::max(16.0f, f.bbox[3] * static_cast<float>(h));
}

}  // namespace

LabColor srgb_to_lab(float r, float g, float b) {
  const float lr = tool_common::srgb_to_linear(r);
  const float lg = tool_common::srgb_to_linear(g);
  const float lb = tool_common::srgb_to_linear(b);
  const float x = (0.4124564f * lr + 0.3575761f * lg + 0.1804375f * lb) / 0.95047f;
  const float y = 0.2126729f * lr + 0.7151522f * lg + 0.072175f * lb;
  const float z = (0.0193339f * lr + 0.119192f * lg + 0.9503041f * lb) / 1.08883f;
  const float fy = lab_f(y);
  return LabColor{116.0f * fy - 16.0f, 500.0f * (lab_f(x) - fy), 200.0f * (fy - lab_f(z))};
}

RgbColor lab_to_srgb(float l, float a, float b) {
  const float fy = (l + 16.0f) / 116.0f;
  const float x = lab_f_inverse(fy + a / 500.0f) * 0.95047f;
  const float y = lab_f_inverse(fy);
  const float z = lab_f_inverse(fy - b / 200.0f) * 1.08883f;
  auto enc = [](float v) { return tool_common::linear_to_srgb(std::clamp(v, 0.0f, 1.0f)); };
  return RgbColor{enc(3.2404542f * x - 1.5371385f * y - 0.4985314f * z),
                  enc(-0.969266f * x + 1.8760108f * y + 0.041556f * z),
                  enc(0.0556434f * x - 0.2040259f * y + 1.0572252f * z)};
}

std::vector<const AiFaceDetection*> portrait_face_list(const AiVisionMaskPack* pack,
                                                       std::optional<std::uint64_t> target) {
  std::vector<const AiFaceDetection*> out;
  if (pack == nullptr) return out;
  if (target) {
    if (*target < pack->faces.size()) out.push_back(&pack->faces[*target]);
    return out;
  }
  for (const AiFaceDetection& f : pack->faces) out.push_back(&f);
  return out;
}

std::vector<float> build_person_weight_map(std::uint32_t w, std::uint32_t h,
                                           std::optional<std::uint64_t> target,
                                           const AiVisionMaskPack* pack) {
  std::vector<float> weight = tool_common::large_buffer<float>(std::size_t{w} * h, 1.0f);
  if (pack == nullptr || !target || *target >= pack->faces.size()) return weight;
  const auto& box = pack->faces[*target].bbox;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float cx = (box[0] + 0.5f * box[2]) * fw;
  const float cy = (box[1] + 0.55f * box[3]) * fh;
  const float rx = std::max(32.0f, 1.45f * box[2] * fw);
  const float ry = std::max(32.0f, 1.65f * box[3] * fh);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float dy = (static_cast<float>(y) - cy) / ry;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float dx = (static_cast<float>(x) - cx) / rx;
        weight[std::size_t{y} * w + x] =
            1.0f - smoothstep(0.72f, 1.15f, std::sqrt(dx * dx + dy * dy));
      }
    }
  });
  return weight;
}

void fill_landmark_polygon(Plane& plane, std::uint32_t w, std::uint32_t h,
                           const std::vector<std::array<float, 2>>& landmarks,
                           std::span<const int> indices, float value) {
  if (indices.empty() || w == 0 || h == 0) return;
  std::vector<std::array<float, 2>> pts;
  pts.reserve(indices.size());
  for (int idx : indices) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= landmarks.size()) return;
    pts.push_back(
        {landmarks[idx][0] * static_cast<float>(w), landmarks[idx][1] * static_cast<float>(h)});
  }
  float minx = pts[0][0], maxx = pts[0][0], miny = pts[0][1], maxy = pts[0][1];
  for (const auto& p : pts) {
    minx = std::min(minx, p[0]);
    maxx = std::max(maxx, p[0]);
    miny = std::min(miny, p[1]);
    maxy = std::max(maxy, p[1]);
  }
  if (!(std::isfinite(minx) && std::isfinite(maxx) && std::isfinite(miny) && std::isfinite(maxy))) {
    return;  // landmarks that are not numbers outline nothing
  }
  const std::int64_t x0 = std::max<std::int64_t>(to_pixel(std::floor(minx), w), 0);
  const std::int64_t x1 = std::min<std::int64_t>(to_pixel(std::ceil(maxx), w), std::int64_t{w} - 1);
  const std::int64_t y0 = std::max<std::int64_t>(to_pixel(std::floor(miny), h), 0);
  const std::int64_t y1 = std::min<std::int64_t>(to_pixel(std::ceil(maxy), h), std::int64_t{h} - 1);
  const std::size_t n = pts.size();
  for (std::int64_t y = y0; y <= y1; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    for (std::int64_t x = x0; x <= x1; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      bool inside = false;
      for (std::size_t k = 0, j = n - 1; k < n; j = k++) {
        const float xk = pts[k][0], yk = pts[k][1], xj = pts[j][0], yj = pts[j][1];
        if ((yk > py) != (yj > py) && px < (py - yk) * (xj - xk) / (yj - yk + 0.000001f) + xk) {
          inside = !inside;
        }
      }
      if (inside) {
        float& v = plane[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
        v = std::max(v, value);
      }
    }
  }
}

void draw_face_feature_masks(const AiFaceDetection& face, std::uint32_t w, std::uint32_t h,
                             Plane& eyes, Plane& under_eye, Plane& cheeks, Plane& glasses,
                             Plane& mouth, Plane& lips) {
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float faceW = face_w(face, w);
  const float faceH = face_h(face, h);
  const bool mesh = face.landmarks2d.size() >= 468;
  if (mesh) {
    fill_landmark_polygon(eyes, w, h, face.landmarks2d, kLeftEyeOutline, 1.0f);
    fill_landmark_polygon(eyes, w, h, face.landmarks2d, kRightEyeOutline, 1.0f);
    fill_landmark_polygon(mouth, w, h, face.landmarks2d, kMouthOutline, 1.0f);
    fill_landmark_polygon(lips, w, h, face.landmarks2d, kLipsOutline, 0.92f);
  }
  for (int eye = 0; eye < 2; ++eye) {
    const auto& iris = eye == 0 ? face.left_iris : face.right_iris;
    const std::size_t lid = eye == 0 ? 145 : 374;
    const float ix = iris[0] * fw;
    const float iy = iris[1] * fh;
    if (!mesh) ellipse_stamp(eyes, w, h, ix, iy, 0.115f * faceW, 0.044f * faceH, 0.95f);
    const float base = mesh ? face.landmarks2d[lid][1] * fh : iy + 0.036f * faceH;
    blob_stamp(under_eye, w, h, ix, base + 0.054f * faceH, 0.162f * faceW, 0.068f * faceH);
    ellipse_stamp(glasses, w, h, ix, iy + 0.015f * faceH, 0.22f * faceW, 0.135f * faceH, 0.96f);
  }
  if (!mesh) {
    ellipse_stamp(mouth, w, h, (face.bbox[0] + 0.5f * face.bbox[2]) * fw,
                  (face.bbox[1] + 0.74f * face.bbox[3]) * fh, 0.18f * faceW, 0.055f * faceH, 0.75f);
  }
  const float cy = (face.left_iris[1] + face.right_iris[1]) / 2.0f * fh + 0.17f * faceH;
  ellipse_stamp(cheeks, w, h, face.left_iris[0] * fw - 0.05f * faceW, cy, 0.14f * faceW,
                0.095f * faceH, 1.0f);
  ellipse_stamp(cheeks, w, h, face.right_iris[0] * fw + 0.05f * faceW, cy, 0.14f * faceW,
                0.095f * faceH, 1.0f);
}

namespace {

// Box blur of `channels` interleaved floats per pixel, edge-clamped taps in both passes.
std::vector<float> box_blur(const std::vector<float>& in, std::uint32_t w, std::uint32_t h, int r,
                            int channels) {
  if (std::size_t{w} * h == 0 || r <= 0 || in.size() < std::size_t{w} * h * channels) return in;
  const std::size_t row_len = std::size_t{w} * channels;
  std::vector<float> tmp = tool_common::large_buffer<float>(in.size());
  tool_common::box_mean_rows(in.data(), tmp.data(), w, h, channels, r);
  std::vector<float> out = tool_common::large_buffer<float>(in.size());
  tool_common::box_mean_columns(tmp.data(), out.data(), row_len, h, r,
                                tool_common::BoxEdge::Repeat);
  return out;
}

}  // namespace

Plane box_blur_plane(const Plane& plane, std::uint32_t w, std::uint32_t h, int radius) {
  return box_blur(plane, w, h, radius, 1);
}

std::vector<float> box_blur_rgb(const std::vector<float>& rgb, std::uint32_t w, std::uint32_t h,
                                int radius) {
  return box_blur(rgb, w, h, radius, 3);
}

IrisRecord build_iris_record(const ImageRgba8& image, const AiFaceDetection& face, bool left) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float faceW = face_w(face, w);
  const float faceH = face_h(face, h);
  const auto& iris = left ? face.left_iris : face.right_iris;
  IrisRecord rec;
  rec.x = iris[0] * fw;
  rec.y = iris[1] * fh;
  rec.mid_x = (face.left_iris[0] + face.right_iris[0]) / 2.0f * fw;
  if (face.landmarks2d.size() >= 478) {
    const std::size_t first = left ? 469 : 474;
    float sum = 0.0f;
    for (std::size_t k = first; k < first + 4; ++k) {
      const float dx = face.landmarks2d[k][0] * fw - rec.x;
      const float dy = face.landmarks2d[k][1] * fh - rec.y;
      sum += std::sqrt(dx * dx + dy * dy);
    }
    rec.radius = std::max(2.2f, std::min(sum / 4.0f, 0.1f * faceW));
  } else {
    rec.radius = std::clamp(0.044f * faceW, 2.2f, 24.0f);
  }
  if (w == 0 || h == 0) return rec;
  const float below = rec.y + 0.165f * faceH;
  const Window win = window(rec.x, below, 0.09f * faceW, 0.04f * faceH, w, h);
  double sl = 0.0, sa = 0.0, sb = 0.0;
  int count = 0;
  for (std::int64_t y = win.y0; y <= win.y1; y += 2) {
    for (std::int64_t x = win.x0; x <= win.x1; x += 2) {
      const std::uint8_t* p =
          image.data().data() + (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
      const LabColor lab = srgb_to_lab(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
      if (lab.l > 18.0f && lab.l < 94.0f) {
        sl += lab.l;
        sa += lab.a;
        sb += lab.b;
        ++count;
      }
    }
  }
  if (count >= 4) {
    rec.skin_l = static_cast<float>(sl / count);
    rec.skin_a = static_cast<float>(sa / count);
    rec.skin_b = static_cast<float>(sb / count);
    rec.sampled = true;
  }
  return rec;
}

PortraitGeometry build_portrait_geometry(const ImageRgba8& image, const AiVisionMaskPack* pack,
                                         std::optional<std::uint64_t> target) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  PortraitGeometry g;
  g.faces = portrait_face_list(pack, target);
  g.weight = build_person_weight_map(w, h, target, pack);
  PortraitMaskSet& m = g.masks;
  for (Plane* p :
       {&m.skin, &m.neck, &m.eyes, &m.glasses, &m.mouth, &m.lips, &m.under_eye, &m.cheeks}) {
    p->assign(n, 0.0f);
  }
  const std::optional<provider_onnx_local::MapGrid> parsing =
      pack != nullptr ? pack->parsing_map() : std::nullopt;
  const std::uint8_t* px = image.data().data();
  if (parsing) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        const auto row =
            std::min<std::uint32_t>(static_cast<std::uint32_t>((static_cast<float>(y) + 0.5f) / fh *
                                                               static_cast<float>(parsing->height)),
                                    parsing->height - 1);
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::size_t i = std::size_t{y} * w + x;
          const float wt = g.weight[i];
          if (!(wt >= 0.01f)) continue;
          const auto col = std::min<std::uint32_t>(
              static_cast<std::uint32_t>((static_cast<float>(x) + 0.5f) / fw *
                                         static_cast<float>(parsing->width)),
              parsing->width - 1);
          Plane* target_plane = nullptr;
          switch (parsing->cells[std::size_t{row} * parsing->width + col]) {
            case 1:
            case 10:
              target_plane = &m.skin;
              break;
            case 4:
            case 5:
              target_plane = &m.eyes;
              break;
            case 6:
              target_plane = &m.glasses;
              break;
            case 11:
              target_plane = &m.mouth;
              break;
            case 12:
            case 13:
              target_plane = &m.lips;
              break;
            case 14:
              target_plane = &m.neck;
              break;
            default:
              break;
          }
          if (target_plane != nullptr) (*target_plane)[i] = wt;
        }
      }
    });
  } else {
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
        const float r = px[i * 4] / 255.0f, gg = px[i * 4 + 1] / 255.0f, b = px[i * 4 + 2] / 255.0f;
        const float y = luma(r, gg, b);
        const float cb = -0.168736f * r - 0.331264f * gg + 0.5f * b + 0.5f;
        const float cr = 0.5f * r - 0.418688f * gg - 0.081312f * b + 0.5f;
        const float p = (1.0f - smoothstep(0.92f, 0.99f, y)) * smoothstep(0.10f, 0.18f, y) *
                        (1.0f - smoothstep(0.68f, 0.74f, cr)) * smoothstep(0.51f, 0.54f, cr) *
                        (1.0f - smoothstep(0.47f, 0.52f, cb)) * smoothstep(0.27f, 0.33f, cb);
        m.skin[i] = g.weight[i] * std::clamp(p, 0.0f, 1.0f);
      }
    });
  }
  for (const AiFaceDetection* f : g.faces) {
    draw_face_feature_masks(*f, w, h, m.eyes, m.under_eye, m.cheeks, m.glasses, m.mouth, m.lips);
    if (!f->eyes_closed) {
      g.irises.push_back(build_iris_record(image, *f, true));
      g.irises.push_back(build_iris_record(image, *f, false));
    }
  }
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      if (m.lips[i] > 0.45f && m.mouth[i] > 0.0f) {
        m.mouth[i] *= std::clamp(1.0f - m.lips[i], 0.0f, 1.0f);
      }
    }
  });
  int r = round_int(static_cast<float>(std::min(w, h)) * 0.004f);
  if (r == 0) r = 1;
  r = std::min(r, 5);
  const int half = std::max(1, r / 2);
  m.skin = box_blur_plane(m.skin, w, h, r);
  m.neck = box_blur_plane(m.neck, w, h, r);
  m.eyes = box_blur_plane(m.eyes, w, h, half);
  m.mouth = box_blur_plane(m.mouth, w, h, 1);
  m.lips = box_blur_plane(m.lips, w, h, half);
  m.under_eye = box_blur_plane(m.under_eye, w, h, 2 * r);
  m.cheeks = box_blur_plane(m.cheeks, w, h, 3 * r);
  m.glasses = box_blur_plane(m.glasses, w, h, half);
  return g;
}

std::optional<std::vector<std::uint8_t>> build_glasses_glare_mask(
    const ImageRgba8& image, const AiVisionMaskPack* pack, std::optional<std::uint64_t> target) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  if (pack == nullptr || n == 0) return std::nullopt;
  if (target && *target >= pack->faces.size()) return std::nullopt;
  const auto faces = portrait_face_list(pack, target);
  if (faces.empty()) return std::nullopt;
  const Plane weight = build_person_weight_map(w, h, target, pack);
  Plane glare = tool_common::large_buffer<float>(n, 0.0f);
  if (const auto parsing = pack->parsing_map()) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto row =
          std::min<std::uint32_t>(static_cast<std::uint32_t>((static_cast<float>(y) + 0.5f) / fh *
                                                             static_cast<float>(parsing->height)),
                                  parsing->height - 1);
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto col =
            std::min<std::uint32_t>(static_cast<std::uint32_t>((static_cast<float>(x) + 0.5f) / fw *
                                                               static_cast<float>(parsing->width)),
                                    parsing->width - 1);
        if (parsing->cells[std::size_t{row} * parsing->width + col] == 6) {
          glare[std::size_t{y} * w + x] = weight[std::size_t{y} * w + x];
        }
      }
    }
  }
  Plane eyes(n, 0.0f), under(n, 0.0f), cheeks(n, 0.0f), mouth(n, 0.0f), lips(n, 0.0f);
  for (const AiFaceDetection* f : faces) {
    draw_face_feature_masks(*f, w, h, eyes, under, cheeks, glare, mouth, lips);
  }
  std::vector<std::uint8_t> mask = tool_common::large_buffer<std::uint8_t>(n, 0);
  std::size_t counted = 0;
  const std::uint8_t* px = image.data().data();
  for (std::size_t i = 0; i < n; ++i) {
    const float g = glare[i];
    if (!(g >= 0.25f)) continue;
    const float r = px[i * 4] / 255.0f, gg = px[i * 4 + 1] / 255.0f, b = px[i * 4 + 2] / 255.0f;
    const float y = luma(r, gg, b);
    const float mx = std::max({r, gg, b});
    const float mn = std::min({r, gg, b});
    const float sat = mx > 0.0001f ? (mx - mn) / mx : 0.0f;
    const float white = smoothstep(0.73f, 0.90f, y) * (1.0f - smoothstep(0.14f, 0.34f, sat));
    const float tint = std::min(
        1.0f, 3.5f * std::max(b - 1.05f * r, 0.0f) + 5.0f * std::max(gg - 1.03f * r, 0.0f));
    const float coloured = smoothstep(0.45f, 0.72f, y) * tint * 0.85f;
    const float u = g * std::max(white, coloured);
    if (u > 0.32f) {
      mask[i] = tool_common::round_byte(std::min(255.0f, u * 255.0f));
      ++counted;
    }
  }
  if (counted < 18) return std::nullopt;
  return mask;
}

}  // namespace zavren::portrait_ai

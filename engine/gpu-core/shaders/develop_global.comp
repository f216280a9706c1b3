// The global develop of one tile: every output pixel of the tile is read from the tile-plus-halo
// input texture, moved from sRGB-encoded values into linear ACEScg, taken through the light and
// colour steps there, encoded again and taken through the HSL, curve, colour-match, vignette and
// grain steps. The arithmetic follows the CPU develop (engine/tools/preview_tone) step by step,
// in the same order and with the same constants, so both paths give the same bytes within one
// level.
//
// Bindings (set 0): 0 the DevelopUniforms record, 1 the input texture (RGBA8 unorm, stored
// sRGB-encoded bytes / 255), 2 the output storage image (the tile without its halo), 3 the curve
// table, 256 entries of (master, red, green, blue).
#version 450
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) uniform DevelopUniforms {
  vec4 tone0;        // exposure, contrast, highlights, shadows
  vec4 tone1;        // whites, blacks, warmth, tint
  vec4 color0;       // vibrance, saturation, clarity, texture
  vec4 finish0;      // dehaze, vignette, grain, black and white (1.0 / 0.0)
  vec4 wheel_sh;     // hue (degrees), saturation, luminance, 0
  vec4 wheel_mid;
  vec4 wheel_hi;
  vec4 hsl[8];       // per band: hue shift, saturation, luminance, 0
  vec4 cm_src_mean;  // L, a, b, strength 0..1
  vec4 cm_src_std;   // L, a, b, match luminance (1.0 / 0.0)
  vec4 cm_tgt_mean;
  vec4 cm_tgt_std;
  uvec4 dims;         // tile output width, height, halo left, halo top
  uvec4 global_dims;  // tile's first column, first row, full width, full height
}
params;

layout(set = 0, binding = 1) uniform texture2D input_tex;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D output_tex;
layout(std430, set = 0, binding = 3) readonly buffer CurveLut {
  vec4 curve_lut[256];
};

// ---- conversions ------------------------------------------------------------------------------

float srgb_decode(float c) {
  return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

float srgb_encode(float v) {
  float c = clamp(v, 0.0, 1.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

vec3 srgb_to_acescg(vec3 c) {
  vec3 l = vec3(srgb_decode(c.r), srgb_decode(c.g), srgb_decode(c.b));
  return vec3(0.6130974 * l.r + 0.3395231 * l.g + 0.0473795 * l.b,
              0.0701937 * l.r + 0.9163539 * l.g + 0.0134524 * l.b,
              0.0206156 * l.r + 0.1095698 * l.g + 0.8698146 * l.b);
}

vec3 acescg_to_srgb(vec3 c) {
  vec3 l = vec3(1.7050509 * c.r - 0.6217921 * c.g - 0.0832588 * c.b,
                -0.1302564 * c.r + 1.1408048 * c.g - 0.0105484 * c.b,
                -0.0240034 * c.r - 0.1289690 * c.g + 1.1529724 * c.b);
  return vec3(srgb_encode(l.r), srgb_encode(l.g), srgb_encode(l.b));
}

float ap1_luminance(vec3 c) {
  return 0.2722287 * c.r + 0.6740818 * c.g + 0.0536895 * c.b;
}

float rec709_luma(vec3 c) {
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// Encoded luma of the texel at p, the position clamped to the tile-plus-halo texture.
float neighbour_luma(ivec2 p) {
  ivec2 size = textureSize(input_tex, 0);
  ivec2 q = clamp(p, ivec2(0), size - ivec2(1));
  return rec709_luma(texelFetch(input_tex, q, 0).rgb);
}

vec3 rgb_to_hsv(vec3 c0) {
  vec3 c = clamp(c0, 0.0, 1.0);
  float mx = max(c.r, max(c.g, c.b));
  float mn = min(c.r, min(c.g, c.b));
  float d = mx - mn;
  float h = 0.0;
  if (d >= 1e-6) {
    if (abs(mx - c.r) < 1e-6) {
      float x = (c.g - c.b) / d;
      h = 60.0 * (x - 6.0 * floor(x / 6.0));
    } else if (abs(mx - c.g) < 1e-6) {
      h = 60.0 * ((c.b - c.r) / d + 2.0);
    } else {
      h = 60.0 * ((c.r - c.g) / d + 4.0);
    }
  }
  float s = mx > 1e-6 ? d / mx : 0.0;
  return vec3(h, s, mx);
}

vec3 hsv_to_rgb(vec3 hsv) {
  float h = hsv.x - 360.0 * floor(hsv.x / 360.0);
  float s = clamp(hsv.y, 0.0, 1.0);
  float v = clamp(hsv.z, 0.0, 1.0);
  float c = v * s;
  float hh = h / 60.0;
  float x = c * (1.0 - abs((hh - 2.0 * floor(hh / 2.0)) - 1.0));
  float m = v - c;
  vec3 rgb;
  if (h < 60.0) {
    rgb = vec3(c, x, 0.0);
  } else if (h < 120.0) {
    rgb = vec3(x, c, 0.0);
  } else if (h < 180.0) {
    rgb = vec3(0.0, c, x);
  } else if (h < 240.0) {
    rgb = vec3(0.0, x, c);
  } else if (h < 300.0) {
    rgb = vec3(x, 0.0, c);
  } else {
    rgb = vec3(c, 0.0, x);
  }
  return rgb + vec3(m);
}

float hue_distance(float a, float b) {
  float diff = abs(a - b);
  float d = diff - 360.0 * floor(diff / 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

// Column k (0 master, 1 red, 2 green, 3 blue) of the curve table at v, linearly interpolated.
float curve_lookup(int k, float v) {
  float xf = clamp(v, 0.0, 1.0) * 255.0;
  int i0 = min(int(floor(xf)), 255);
  int i1 = min(i0 + 1, 255);
  float f = xf - float(i0);
  return f * curve_lut[i1][k] + (1.0 - f) * curve_lut[i0][k];
}

vec3 lab_from_srgb(vec3 c) {
  vec3 l = vec3(srgb_decode(c.r), srgb_decode(c.g), srgb_decode(c.b));
  float x = (0.4124564 * l.r + 0.3575761 * l.g + 0.1804375 * l.b) / 0.95047;
  float y = 0.2126729 * l.r + 0.7151522 * l.g + 0.0721750 * l.b;
  float z = (0.0193339 * l.r + 0.1191920 * l.g + 0.9503041 * l.b) / 1.08883;
  vec3 t = max(vec3(x, y, z), vec3(0.0));
  vec3 f;
  for (int i = 0; i < 3; ++i) {
    f[i] = t[i] > 0.008856 ? pow(t[i], 1.0 / 3.0) : 7.787 * t[i] + 16.0 / 116.0;
  }
  return vec3(116.0 * f.y - 16.0, 500.0 * (f.x - f.y), 200.0 * (f.y - f.z));
}

float lab_inverse(float t) {
  float t3 = t * t * t;
  return t3 > 0.008856 ? t3 : (t - 16.0 / 116.0) / 7.787;
}

vec3 srgb_from_lab(vec3 lab) {
  float fy = (lab.x + 16.0) / 116.0;
  float fx = lab.y / 500.0 + fy;
  float fz = fy - lab.z / 200.0;
  float x = lab_inverse(fx) * 0.95047;
  float y = lab_inverse(fy);
  float z = lab_inverse(fz) * 1.08883;
  float r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  float g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  float b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return vec3(srgb_encode(r), srgb_encode(g), srgb_encode(b));
}

// Reproducible noise in -1..1 from the pixel's position in the whole image (wrapping 32-bit).
float grain_hash(uint x, uint y) {
  uint n = x * 374761393u + y * 668265263u;
  n = (n ^ (n >> 13)) * 1274126177u;
  n = n ^ (n >> 16);
  return float(n & 0xFFFFu) / 32767.5 - 1.0;
}

vec3 wheel_tint(float hue_deg, float saturation) {
  float angle = hue_deg * 0.0174532925;
  float amplitude = (saturation / 100.0) * 0.24;
  return vec3(cos(angle), cos(angle - 2.0943952), cos(angle + 2.0943952)) * amplitude;
}

const float kHslCentres[8] = float[8](0.0, 28.0, 58.0, 118.0, 178.0, 225.0, 278.0, 325.0);
const float kHslHalfWidths[8] = float[8](32.0, 30.0, 34.0, 54.0, 48.0, 48.0, 48.0, 40.0);

float shoulder(float v) {
  float c = max(v, 0.0);
  if (c > 0.85) {
    float over = c - 0.85;
    return 0.85 + over / (1.0 + 2.5 * over);
  }
  return c;
}

float contrast_channel(float c, float k) {
  return c > 0.0 ? 0.18 * pow(c / 0.18, k) : 0.0;
}

void main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= params.dims.x || y >= params.dims.y) return;
  ivec2 at = ivec2(int(x + params.dims.z), int(y + params.dims.w));
  vec4 src = texelFetch(input_tex, at, 0);

  float exposure = params.tone0.x;
  float contrast = params.tone0.y;
  float highlights = params.tone0.z;
  float shadows = params.tone0.w;
  float whites = params.tone1.x;
  float blacks = params.tone1.y;
  float warmth = params.tone1.z;
  float tint = params.tone1.w;
  float vibrance = params.color0.x;
  float saturation = params.color0.y;
  float clarity = params.color0.z;
  float texture_amount = params.color0.w;
  float dehaze = params.finish0.x;
  float vignette = params.finish0.y;
  float grain = params.finish0.z;

  // 1. Exposure on linear ACEScg.
  vec3 v = srgb_to_acescg(src.rgb) * exp2(exposure);

  // 2. White balance.
  float w = warmth / 100.0;
  float t = tint / 100.0;
  v.r *= max(1.0 + 0.22 * w + 0.11 * t, 0.1);
  v.g *= max(1.0 + 0.04 * w - 0.22 * t, 0.1);
  v.b *= max(1.0 - 0.20 * w + 0.11 * t, 0.1);

  // 3. Dehaze.
  if (abs(dehaze) > 1e-3) {
    float d = dehaze / 100.0;
    v = max((v - vec3(0.055 * d)) * (1.0 + 0.32 * d), vec3(0.0));
  }

  // 4. Highlights, shadows, whites and blacks as one exposure change weighted by tonal zone.
  {
    float luma = max(ap1_luminance(v), 1e-6);
    float hw = clamp((luma - 0.35) / 0.65, 0.0, 1.0);
    float sw = 1.0 - clamp(luma / 0.38, 0.0, 1.0);
    float lc = clamp(luma, 0.0, 1.0);
    float ev = (highlights / 100.0) * 0.95 * (hw * hw) + (shadows / 100.0) * 1.15 * (sw * sw) +
               (whites / 100.0) * 0.75 * lc + (blacks / 100.0) * 0.45 * (1.0 - lc);
    if (abs(ev) > 1e-5) v *= exp2(ev);
  }

  // 5. Highlight shoulder, always.
  v = vec3(shoulder(v.r), shoulder(v.g), shoulder(v.b));

  // 6. Contrast around middle grey, always.
  float k = 1.0 + (contrast / 100.0) * 0.65;
  v = vec3(contrast_channel(v.r, k), contrast_channel(v.g, k), contrast_channel(v.b, k));

  // 7. Clarity and texture from the encoded luma of the source and its neighbourhood.
  if (abs(clarity) > 1e-3 || abs(texture_amount) > 1e-3) {
    float sl = rec709_luma(src.rgb);
    float fine = (4.0 * sl + neighbour_luma(at + ivec2(-1, 0)) + neighbour_luma(at + ivec2(1, 0)) +
                  neighbour_luma(at + ivec2(0, -1)) + neighbour_luma(at + ivec2(0, 1))) /
                 8.0;
    // Each row's five values added left to right, then the five row sums top to bottom.
    float sum = 0.0;
    for (int dy = -6; dy <= 6; dy += 3) {
      float row_sum = 0.0;
      for (int dx = -6; dx <= 6; dx += 3) {
        row_sum += neighbour_luma(at + ivec2(dx, dy));
      }
      sum += row_sum;
    }
    float broad = sum / 25.0;
    float mid = clamp(4.0 * sl * (1.0 - sl), 0.0, 1.0);
    float gain = clamp(1.0 + (sl - broad) * (clarity / 100.0) * 0.95 * mid +
                           (sl - fine) * (texture_amount / 100.0) * 0.85,
                       0.35, 2.2);
    v *= gain;
  }

  // 8. Colour wheels.
  float wheel_sum = abs(params.wheel_sh.y) + abs(params.wheel_sh.z) + abs(params.wheel_mid.y) +
                    abs(params.wheel_mid.z) + abs(params.wheel_hi.y) + abs(params.wheel_hi.z);
  if (wheel_sum > 1e-3) {
    float wl = clamp(ap1_luminance(v), 0.0, 1.0);
    float s0 = 1.0 - clamp(2.2 * wl, 0.0, 1.0);
    float shadow_w = s0 * s0;
    float h0 = clamp((wl - 0.35) / 0.65, 0.0, 1.0);
    float highlight_w = h0 * h0;
    float mid_w = max(1.0 - shadow_w - highlight_w, 0.0);
    vec3 wt = shadow_w * wheel_tint(params.wheel_sh.x, params.wheel_sh.y) +
              mid_w * wheel_tint(params.wheel_mid.x, params.wheel_mid.y) +
              highlight_w * wheel_tint(params.wheel_hi.x, params.wheel_hi.y);
    float offset = (params.wheel_sh.z / 100.0) * 0.06 * shadow_w +
                   (params.wheel_mid.z / 100.0) * 0.08 * mid_w +
                   (params.wheel_hi.z / 100.0) * 0.08 * highlight_w;
    v = max(v * (vec3(1.0) + wt) + vec3(offset), vec3(0.0));
  }

  // 9. Vibrance and saturation around the AP1 luminance; warm, skin-like colours get less
  // vibrance. Then back to sRGB-encoded values.
  {
    float luma = ap1_luminance(v);
    float factor = 1.0 + (saturation / 100.0) * 0.85;
    if (abs(vibrance) > 1e-3) {
      float mx = max(max(v.r, max(v.g, v.b)), 1e-5);
      float mn = max(min(v.r, min(v.g, v.b)), 0.0);
      float current = clamp((mx - mn) / mx, 0.0, 1.0);
      float protect = (v.r > v.g && v.g > v.b) ? 0.45 : 1.0;
      factor += (vibrance / 100.0) * 0.65 * (1.0 - current) * protect;
    }
    v = max(vec3(luma) + (v - vec3(luma)) * max(factor, 0.0), vec3(0.0));
  }
  vec3 e = acescg_to_srgb(v);

  // 10. HSL mixer: eight hue bands with raised-cosine weights, gated by saturation.
  float hsl_sum = 0.0;
  for (int band = 0; band < 8; ++band) {
    hsl_sum += abs(params.hsl[band].x) + abs(params.hsl[band].y) + abs(params.hsl[band].z);
  }
  if (hsl_sum > 1e-3) {
    vec3 hsv = rgb_to_hsv(e);
    float dh = 0.0;
    float ds = 0.0;
    float dl = 0.0;
    for (int band = 0; band < 8; ++band) {
      float dist = hue_distance(hsv.x, kHslCentres[band]);
      if (dist < kHslHalfWidths[band]) {
        float u = dist / kHslHalfWidths[band];
        float weight = 0.5 * (1.0 + cos(3.14159265 * u));
        dh += (params.hsl[band].x / 100.0) * 28.0 * weight;
        ds += (params.hsl[band].y / 100.0) * weight;
        dl += (params.hsl[band].z / 100.0) * 0.35 * weight;
      }
    }
    float gate = clamp(6.0 * hsv.y, 0.0, 1.0);
    hsv.x += dh * gate;
    hsv.y = clamp(hsv.y * (1.0 + ds * gate), 0.0, 1.0);
    hsv.z = clamp(hsv.z * (1.0 + dl * gate), 0.0, 1.0);
    e = hsv_to_rgb(hsv);
  }

  // 11. Black and white.
  if (params.finish0.w > 0.5) {
    e = vec3(clamp(0.299 * e.r + 0.587 * e.g + 0.114 * e.b, 0.0, 1.0));
  }

  // 12. Tone curves, always: the master curve, then the channel's own.
  e = vec3(curve_lookup(1, curve_lookup(0, e.r)), curve_lookup(2, curve_lookup(0, e.g)),
           curve_lookup(3, curve_lookup(0, e.b)));

  // 13. Colour match: move the CIELAB statistics of the photo toward the target's.
  float strength = params.cm_src_mean.w;
  if (strength > 0.005) {
    vec3 lab = lab_from_srgb(e);
    vec3 sm = params.cm_src_mean.xyz;
    vec3 ss = params.cm_src_std.xyz;
    vec3 tm = params.cm_tgt_mean.xyz;
    vec3 ts = params.cm_tgt_std.xyz;
    float sL = clamp(ts.x / max(ss.x, 0.5), 0.4, 2.2);
    float sa = clamp(ts.y / max(ss.y, 0.5), 0.35, 2.2);
    float sb = clamp(ts.z / max(ss.z, 0.5), 0.35, 2.2);
    float l = params.cm_src_std.w > 0.5 ? clamp(tm.x + (lab.x - sm.x) * sL, 0.0, 100.0) : lab.x;
    float a = tm.y + (lab.y - sm.y) * sa;
    float b = tm.z + (lab.z - sm.z) * sb;
    vec3 matched = srgb_from_lab(vec3(l, a, b));
    e = clamp(mix(e, matched, strength), 0.0, 1.0);
  }

  // 14. Vignette from the pixel's position in the whole image.
  uint gx = params.global_dims.x + x;
  uint gy = params.global_dims.y + y;
  if (abs(vignette) > 1e-3) {
    float nx = ((float(gx) + 0.5) / float(max(params.global_dims.z, 1u))) * 2.0 - 1.0;
    float ny = ((float(gy) + 0.5) / float(max(params.global_dims.w, 1u))) * 2.0 - 1.0;
    float r2 = (nx * nx + ny * ny) * 0.5;
    float factor = clamp(1.0 + (vignette / 100.0) * 0.85 * r2, 0.12, 1.85);
    e = clamp(e * factor, 0.0, 1.0);
  }

  // 15. Grain, strongest in the midtones.
  if (grain > 1e-3) {
    float gl = rec709_luma(e);
    float bell = clamp(4.0 * gl * (1.0 - gl), 0.0, 1.0);
    float n = grain_hash(gx, gy) * (grain / 100.0) * 0.085 * (0.25 + 0.75 * bell);
    e = clamp(e + vec3(n), 0.0, 1.0);
  }

  // 16. Store with the source alpha.
  imageStore(output_tex, ivec2(int(x), int(y)), vec4(e, src.a));
}

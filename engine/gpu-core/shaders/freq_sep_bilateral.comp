// Frequency-separation skin smoothing of one tile: each pixel is split into a low-frequency part
// (an edge-preserving bilateral average) and the high-frequency remainder; the low part is
// smoothed further by a wider bilateral average and the pixel rebuilt with the high part scaled
// by the pore-preserve and texture settings. An optional skin probability limits the effect to
// skin. Works on the sRGB-encoded values.
//
// Bindings (set 0): 0 the FreqSepUniforms record, 1 the input texture (tile plus a 24-pixel
// halo, RGBA8 unorm), 2 the output storage image (the tile without its halo).
#version 450
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) uniform FreqSepUniforms {
  vec4 params0;  // lowSmooth 0..1, porePreserve 0..1, textureDetail -0.5..0.5, radius in pixels
  vec4 params1;  // skin only (1.0 / 0.0), detail sigma, tone sigma, resolution scale
  uvec4 dims;    // tile output width, height, halo left, halo top
  uvec4 in_dims;  // input texture width, height, 0, 0
}
u;

layout(set = 0, binding = 1) uniform texture2D input_tex;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D output_tex;

vec3 load(ivec2 p) {
  ivec2 q = clamp(p, ivec2(0), ivec2(u.in_dims.xy) - ivec2(1));
  return texelFetch(input_tex, q, 0).rgb;
}

float smooth_step(float e0, float e1, float x) {
  float t = clamp((x - e0) / max(e1 - e0, 1e-5), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Probability that an encoded RGB colour is skin.
float skin_probability(vec3 c) {
  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  float cb = 0.5 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
  float cr = 0.5 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
  float wcb = smooth_step(0.25, 0.31, cb) * (1.0 - smooth_step(0.49, 0.54, cb));
  float wcr = smooth_step(0.505, 0.535, cr) * (1.0 - smooth_step(0.69, 0.75, cr));
  float wy = smooth_step(0.06, 0.15, y) * (1.0 - smooth_step(0.92, 0.99, y));
  float warm1 = smooth_step(-0.02, 0.035, c.r - c.g);
  float warm2 = smooth_step(0.0, 0.05, c.r - c.b);
  return clamp(wcb * wcr * wy * (0.35 + 0.65 * warm1) * (0.35 + 0.65 * warm2), 0.0, 1.0);
}

void main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= u.dims.x || y >= u.dims.y) return;
  ivec2 at = ivec2(int(x + u.dims.z), int(y + u.dims.w));
  ivec2 out_at = ivec2(int(x), int(y));
  vec4 centre = texelFetch(input_tex, at, 0);
  vec3 c = centre.rgb;

  // 1. Skin weight.
  float skin = 1.0;
  if (u.params1.x > 0.5) {
    skin = (2.0 * skin_probability(c) + skin_probability(load(at + ivec2(-2, 0))) +
            skin_probability(load(at + ivec2(2, 0))) + skin_probability(load(at + ivec2(0, -2))) +
            skin_probability(load(at + ivec2(0, 2)))) /
           6.0;
  }
  // 2. No skin here: the pixel stays as it is.
  if (skin < 0.001) {
    imageStore(output_tex, out_at, centre);
    return;
  }

  // 3. Radii from the radius setting and the resolution scale.
  float radius = u.params0.w;
  float scale = u.params1.w;
  int rd = int(clamp(roundEven(radius * 0.55 * scale), 1.0, 6.0));
  int st = int(clamp(roundEven(radius * 0.45 * scale), 1.0, 4.0));

  // 4. Range weights.
  float sigma_detail = u.params1.y;
  float sigma_tone = u.params1.z;
  float kd = 1.0 / max(2.0 * sigma_detail * sigma_detail, 1e-5);
  float kt = 1.0 / max(2.0 * sigma_tone * sigma_tone, 1e-5);

  // 5. Detail pass: bilateral average over the square of radius rd.
  float spatial_d = max(2.0 * float(rd * rd), 2.0);
  vec3 acc = vec3(0.0);
  float wsum = 0.0;
  for (int dy = -rd; dy <= rd; ++dy) {
    for (int dx = -rd; dx <= rd; ++dx) {
      vec3 s = load(at + ivec2(dx, dy));
      vec3 diff = s - c;
      float weight = exp(-dot(diff, diff) * kd - float(dx * dx + dy * dy) / spatial_d);
      acc += weight * s;
      wsum += weight;
    }
  }
  vec3 low_detail = acc / max(wsum, 1e-5);

  // 6. Tone pass: bilateral average over a 7 x 7 grid with step st around the detail base.
  acc = vec3(0.0);
  wsum = 0.0;
  for (int ky = -3; ky <= 3; ++ky) {
    for (int kx = -3; kx <= 3; ++kx) {
      vec3 s = load(at + ivec2(kx * st, ky * st));
      vec3 diff = s - low_detail;
      float weight = exp(-dot(diff, diff) * kt - float(kx * kx + ky * ky) / 9.0);
      acc += weight * s;
      wsum += weight;
    }
  }
  vec3 low_smooth = acc / max(wsum, 1e-5);

  // 7. Rebuild: the smoothed base plus the scaled high-frequency part.
  vec3 high = c - low_detail;
  vec3 base = mix(low_detail, low_smooth, u.params0.x * skin);
  float boost = 1.0 + u.params0.z * 0.9;
  float gain = 1.0 + (u.params0.y * boost - 1.0) * skin;
  vec3 result = clamp(base + high * gain, 0.0, 1.0);
  imageStore(output_tex, out_at, vec4(result, centre.a));
}

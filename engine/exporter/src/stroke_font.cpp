// The built-in stroke font of the text watermark. Glyph cells: x about 0..0.66 inside an advance
// of 0.88, y from 0 (top of the capitals) to 1 (baseline); accents reach up to −0.28 and the
// ogonek down to 1.14.
#include <unordered_map>

#include "zavren/exporter/watermark.hpp"

namespace zavren::exporter {

namespace {

using Segs = std::vector<GlyphSegment>;

// A polyline as consecutive segments.
Segs path(std::initializer_list<std::array<float, 2>> points) {
  // N points give N - 1 segments, so a list of fewer than two gives none. An outline closes only
  // if its first point is repeated at the end.
  Segs out;
  const std::array<float, 2>* prev = nullptr;
  for (const auto& p : points) {
    if (prev != nullptr) out.push_back({(*prev)[0], (*prev)[1], p[0], p[1]});
    prev = &p;
  }
  return out;
}

// Puts strokes one after the other without linking them, for glyphs where the pen has to lift
// between parts.
Segs join(std::initializer_list<Segs> parts) {
  Segs out;
  for (const Segs& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One open stroke that starts at the upper right and ends on its own left side at (0.06, 0.62),
// which closes the lower bowl. Both the 6 and the 9 are built from it, so a change here alters
// both.
const Segs& six() {
  static const Segs s = path({{0.58f, 0.1f},
                              {0.44f, 0},
                              {0.22f, 0},
                              {0.06f, 0.18f},
                              {0.06f, 0.82f},
                              {0.22f, 1},
                              {0.46f, 1},
                              {0.62f, 0.84f},
                              {0.62f, 0.62f},
                              {0.46f, 0.46f},
                              {0.22f, 0.46f},
                              {0.06f, 0.62f}});
  return s;
}

// Nine points with the first repeated at the end give eight segments and a closed outline. The O,
// the Q and the 0 share it, and the extra strokes of the last two are placed to suit its shape.
const Segs& ring() {  // the O
  static const Segs s = path({{0.22f, 0},
                              {0.46f, 0},
                              {0.62f, 0.18f},
                              {0.62f, 0.82f},
                              {0.46f, 1},
                              {0.22f, 1},
                              {0.06f, 0.82f},
                              {0.06f, 0.18f},
                              {0.22f, 0}});
  return s;
}

// The map is filled by the lambda on the first call and is constant afterwards; the language makes
// the initialisation of a local static safe when several threads arrive at once. There are no
// entries for lower-case letters, accented letters or the space: glyph_segments maps the first two
// to capitals, and a space simply yields no strokes.
const std::unordered_map<char32_t, Segs>& base_glyphs() {
  static const std::unordered_map<char32_t, Segs> glyphs = [] {
    std::unordered_map<char32_t, Segs> g;
    // The four numbers of a segment are x0, y0, x1, y1, with y growing downwards: the first stroke
    // of the A rises from the baseline at (0.02, 1) to the apex at (0.34, 0).
    g['A'] = {{0.02f, 1, 0.34f, 0}, {0.34f, 0, 0.66f, 1}, {0.14f, 0.66f, 0.54f, 0.66f}};
    // Three strokes: the stem, the upper bowl and the lower bowl. The lower one starts at (0.44,
    // 0.48), a point of the upper bowl, so the two touch at the waist.
    g['B'] = join({{{0.06f, 0, 0.06f, 1}},
                   path({{0.06f, 0},
                         {0.44f, 0},
                         {0.56f, 0.1f},
                         {0.56f, 0.38f},
                         {0.44f, 0.48f},
                         {0.06f, 0.48f}}),
                   path({{0.44f, 0.48f}, {0.62f, 0.6f}, {0.62f, 0.88f}, {0.48f, 1}, {0.06f, 1}})});
    g['C'] = path({{0.62f, 0.18f},
                   {0.46f, 0},
                   {0.22f, 0},
                   {0.06f, 0.18f},
                   {0.06f, 0.82f},
                   {0.22f, 1},
                   {0.46f, 1},
                   {0.62f, 0.82f}});
    g['D'] = join(
        {{{0.06f, 0, 0.06f, 1}},
         path({{0.06f, 0}, {0.38f, 0}, {0.62f, 0.24f}, {0.62f, 0.76f}, {0.38f, 1}, {0.06f, 1}})});
    g['E'] = {{0.06f, 0, 0.06f, 1},
              {0.06f, 0, 0.6f, 0},
              {0.06f, 0.49f, 0.5f, 0.49f},
              {0.06f, 1, 0.6f, 1}};
    g['F'] = {{0.06f, 0, 0.06f, 1}, {0.06f, 0, 0.6f, 0}, {0.06f, 0.49f, 0.5f, 0.49f}};
    g['G'] = path({{0.62f, 0.18f},
                   {0.46f, 0},
                   {0.22f, 0},
                   {0.06f, 0.18f},
                   {0.06f, 0.82f},
                   {0.22f, 1},
                   {0.46f, 1},
                   {0.62f, 0.82f},
                   {0.62f, 0.56f},
                   {0.38f, 0.56f}});
    g['H'] = {{0.06f, 0, 0.06f, 1}, {0.62f, 0, 0.62f, 1}, {0.06f, 0.49f, 0.62f, 0.49f}};
    g['I'] = {{0.34f, 0, 0.34f, 1}, {0.18f, 0, 0.5f, 0}, {0.18f, 1, 0.5f, 1}};
    g['J'] = path({{0.62f, 0}, {0.62f, 0.78f}, {0.44f, 1}, {0.2f, 1}, {0.06f, 0.8f}});
    g['K'] = {{0.06f, 0, 0.06f, 1}, {0.6f, 0, 0.08f, 0.54f}, {0.22f, 0.4f, 0.62f, 1}};
    g['L'] = {{0.06f, 0, 0.06f, 1}, {0.06f, 1, 0.58f, 1}};
    g['M'] = path({{0.06f, 1}, {0.06f, 0}, {0.34f, 0.6f}, {0.62f, 0}, {0.62f, 1}});
    g['N'] = {{0.06f, 1, 0.06f, 0}, {0.06f, 0, 0.62f, 1}, {0.62f, 1, 0.62f, 0}};
    g['O'] = ring();
    // Shared by the P and the R. Its lower edge lies at y 0.54, which is where the leg of the R
    // begins; moving one without the other would leave a gap.
    const Segs bowl = path(
        {{0.06f, 0}, {0.46f, 0}, {0.62f, 0.14f}, {0.62f, 0.4f}, {0.46f, 0.54f}, {0.06f, 0.54f}});
    g['P'] = join({{{0.06f, 0, 0.06f, 1}}, bowl});
    // The tail starts inside the ring and ends at y 1.02, slightly below the baseline.
    g['Q'] = join({ring(), {{0.42f, 0.74f, 0.66f, 1.02f}}});
    g['R'] = join({{{0.06f, 0, 0.06f, 1}}, bowl, {{0.34f, 0.54f, 0.62f, 1}}});
    g['S'] = path({{0.6f, 0.14f},
                   {0.46f, 0},
                   {0.2f, 0},
                   {0.06f, 0.14f},
                   {0.06f, 0.34f},
                   {0.2f, 0.46f},
                   {0.48f, 0.54f},
                   {0.62f, 0.66f},
                   {0.62f, 0.86f},
                   {0.46f, 1},
                   {0.2f, 1},
                   {0.06f, 0.86f}});
    g['T'] = {{0.02f, 0, 0.66f, 0}, {0.34f, 0, 0.34f, 1}};
    g['U'] = path({{0.06f, 0}, {0.06f, 0.78f}, {0.22f, 1}, {0.46f, 1}, {0.62f, 0.78f}, {0.62f, 0}});
    g['V'] = {{0.04f, 0, 0.34f, 1}, {0.34f, 1, 0.64f, 0}};
    g['W'] = path({{0.02f, 0}, {0.18f, 1}, {0.34f, 0.4f}, {0.5f, 1}, {0.66f, 0}});
    g['X'] = {{0.06f, 0, 0.62f, 1}, {0.62f, 0, 0.06f, 1}};
    g['Y'] = {{0.04f, 0, 0.34f, 0.48f}, {0.64f, 0, 0.34f, 0.48f}, {0.34f, 0.48f, 0.34f, 1}};
    g['Z'] = {{0.06f, 0, 0.62f, 0}, {0.62f, 0, 0.06f, 1}, {0.06f, 1, 0.62f, 1}};

    // The diagonal is all that tells the zero from the letter O.
    g['0'] = join({ring(), {{0.56f, 0.12f, 0.12f, 0.88f}}});
    g['1'] = {{0.18f, 0.18f, 0.36f, 0}, {0.36f, 0, 0.36f, 1}, {0.16f, 1, 0.56f, 1}};
    g['2'] = path({{0.06f, 0.18f},
                   {0.22f, 0},
                   {0.46f, 0},
                   {0.62f, 0.18f},
                   {0.62f, 0.38f},
                   {0.06f, 1},
                   {0.62f, 1}});
    // The upper stroke runs on to x 0.26 to form the short middle bar, and the lower one branches
    // off from it at (0.46, 0.48).
    g['3'] = join({path({{0.06f, 0.14f},
                         {0.2f, 0},
                         {0.46f, 0},
                         {0.6f, 0.12f},
                         {0.6f, 0.34f},
                         {0.46f, 0.48f},
                         {0.26f, 0.48f}}),
                   path({{0.46f, 0.48f},
                         {0.62f, 0.62f},
                         {0.62f, 0.86f},
                         {0.46f, 1},
                         {0.2f, 1},
                         {0.06f, 0.86f}})});
    g['4'] = {{0.48f, 1, 0.48f, 0}, {0.48f, 0, 0.06f, 0.68f}, {0.06f, 0.68f, 0.64f, 0.68f}};
    g['5'] = path({{0.6f, 0},
                   {0.1f, 0},
                   {0.08f, 0.46f},
                   {0.44f, 0.42f},
                   {0.62f, 0.58f},
                   {0.62f, 0.84f},
                   {0.46f, 1},
                   {0.2f, 1},
                   {0.06f, 0.86f}});
    g['6'] = six();
    g['7'] = {{0.06f, 0, 0.62f, 0}, {0.62f, 0, 0.24f, 1}};
    // The upper loop is closed, the lower one is left open at the waist: its ends (0.46, 0.46) and
    // (0.2, 0.46) are joined by the bottom edge of the upper loop.
    g['8'] = join({path({{0.2f, 0},
                         {0.46f, 0},
                         {0.58f, 0.12f},
                         {0.58f, 0.34f},
                         {0.46f, 0.46f},
                         {0.2f, 0.46f},
                         {0.08f, 0.34f},
                         {0.08f, 0.12f},
                         {0.2f, 0}}),
                   path({{0.46f, 0.46f},
                         {0.62f, 0.6f},
                         {0.62f, 0.86f},
                         {0.46f, 1},
                         {0.2f, 1},
                         {0.06f, 0.86f},
                         {0.06f, 0.6f},
                         {0.2f, 0.46f}})});
    Segs nine;  // the six turned half a turn within its cell
    // A half turn maps x to 0.68 - x and y to 1 - y. As 0.68 = 0.06 + 0.62, the left and right
    // edges of the six change places and the nine keeps the same cell: (0.58, 0.1) becomes (0.1,
    // 0.9).
    for (const GlyphSegment& s : six())
      nine.push_back({0.68f - s.x0, 1 - s.y0, 0.68f - s.x1, 1 - s.y1});
    g['9'] = nine;

    // A single stroke that crosses itself, from the lower right up around the small loop, then
    // down around the large one and out to the right.
    g[U'&'] = path({{0.62f, 1},
                    {0.16f, 0.38f},
                    {0.12f, 0.18f},
                    {0.24f, 0},
                    {0.4f, 0},
                    {0.48f, 0.16f},
                    {0.06f, 0.66f},
                    {0.1f, 0.9f},
                    {0.28f, 1},
                    {0.62f, 0.6f}});
    // The single segment in the middle links the two ends of the first stroke and so closes the
    // inner loop. The outer stroke leaves from that loop's lower right corner and runs round to
    // the bottom, where it stays open.
    g[U'@'] =
        join({path({{0.46f, 0.34f}, {0.3f, 0.34f}, {0.22f, 0.5f}, {0.28f, 0.66f}, {0.44f, 0.62f}}),
              {{0.46f, 0.34f, 0.44f, 0.62f}},
              path({{0.44f, 0.62f},
                    {0.58f, 0.66f},
                    {0.64f, 0.46f},
                    {0.56f, 0.14f},
                    {0.34f, 0.04f},
                    {0.12f, 0.18f},
                    {0.04f, 0.5f},
                    {0.14f, 0.84f},
                    {0.46f, 0.96f}})});
    // The outer ring spans x 0 to 0.68, wider than the O, to leave room for the small open C
    // inside it.
    g[U'\u00A9'] = join({path({{0.2f, 0},
                               {0.48f, 0},
                               {0.68f, 0.22f},
                               {0.68f, 0.78f},
                               {0.48f, 1},
                               {0.2f, 1},
                               {0.0f, 0.78f},
                               {0.0f, 0.22f},
                               {0.2f, 0}}),
                         path({{0.48f, 0.32f},
                               {0.38f, 0.26f},
                               {0.24f, 0.3f},
                               {0.2f, 0.5f},
                               {0.24f, 0.7f},
                               {0.48f, 0.68f}})});
    g[U'\''] = {{0.34f, 0, 0.34f, 0.24f}};
    g[U'-'] = {{0.1f, 0.52f, 0.58f, 0.52f}};
    // The em dash reuses the hyphen's stroke. The hyphen must be stored first, because operator[]
    // on a missing key would insert an empty glyph and copy that.
    g[U'\u2014'] = g[U'-'];
    // A dot is a very short stroke, 0.04 in each direction; the stroke width used in drawing gives
    // it its body.
    g[U'.'] = {{0.3f, 0.92f, 0.34f, 0.96f}};
    g[U'/'] = {{0.12f, 1, 0.56f, 0}};
    g[U'_'] = {{0.06f, 1, 0.62f, 1}};
    g[U'\u00B7'] = {{0.32f, 0.48f, 0.36f, 0.52f}};
    return g;
  }();
  return glyphs;
}

// None stands for plain characters and adds no strokes, so glyph_segments needs no separate path
// for them.
enum class Accent { None, Acute, Grave, Tilde, Umlaut, Dot, Slash, Ogonek };

// Marks use the coordinates of the base glyph's cell, so they can be appended to it without any
// shift. Negative y lies above the capitals. One position per mark serves all the letters that
// carry it.
Segs accent_segments(Accent a) {
  switch (a) {
    case Accent::Acute:
      return {{0.28f, -0.14f, 0.48f, -0.28f}};
    case Accent::Grave:
      return {{0.22f, -0.28f, 0.42f, -0.14f}};
    case Accent::Tilde:
      return path({{0.14f, -0.16f}, {0.28f, -0.24f}, {0.42f, -0.14f}, {0.56f, -0.22f}});
    // Two short level strokes, each 0.04 long, serve as the dots.
    case Accent::Umlaut:
      return {{0.2f, -0.18f, 0.24f, -0.18f}, {0.44f, -0.18f, 0.48f, -0.18f}};
    case Accent::Dot:
      return {{0.32f, -0.2f, 0.36f, -0.2f}};
    // Placed for the L: the stroke crosses its stem at x 0.06 and y 0.57.
    case Accent::Slash:
      return {{-0.04f, 0.64f, 0.36f, 0.36f}};
    // Hangs from the baseline near the right foot of the A and the E and is the only mark that
    // goes below the letter.
    case Accent::Ogonek:
      return {{0.56f, 1, 0.64f, 1.14f}};
    case Accent::None:
      break;
  }
  return {};
}

// What to draw for one character: the key into base_glyphs and the mark to add to it.
struct Composite {
  char32_t base;
  Accent accent;
};

// Writes `out` only when the character is in the table. glyph_segments relies on this, since it
// fills in the plain character beforehand and keeps it on false. Both cases of a letter map to the
// same capital, so accented text is drawn in capitals like the rest.
bool accented(char32_t c, Composite& out) {
  static const std::unordered_map<char32_t, Composite> table = {
      {U'\u00C0', {'A', Accent::Grave}},  {U'\u00E0', {'A', Accent::Grave}},
      {U'\u00C1', {'A', Accent::Acute}},  {U'\u00E1', {'A', Accent::Acute}},
      {U'\u0104', {'A', Accent::Ogonek}}, {U'\u0105', {'A', Accent::Ogonek}},
      {U'\u0106', {'C', Accent::Acute}},  {U'\u0107', {'C', Accent::Acute}},
      {U'\u00C9', {'E', Accent::Acute}},  {U'\u00E9', {'E', Accent::Acute}},
      {U'\u0118', {'E', Accent::Ogonek}}, {U'\u0119', {'E', Accent::Ogonek}},
      {U'\u00CD', {'I', Accent::Acute}},  {U'\u00ED', {'I', Accent::Acute}},
      {U'\u0141', {'L', Accent::Slash}},  {U'\u0142', {'L', Accent::Slash}},
      {U'\u0143', {'N', Accent::Acute}},  {U'\u0144', {'N', Accent::Acute}},
      {U'\u00D1', {'N', Accent::Tilde}},  {U'\u00F1', {'N', Accent::Tilde}},
      {U'\u00D3', {'O', Accent::Acute}},  {U'\u00F3', {'O', Accent::Acute}},
      {U'\u015A', {'S', Accent::Acute}},  {U'\u015B', {'S', Accent::Acute}},
      {U'\u00DA', {'U', Accent::Acute}},  {U'\u00FA', {'U', Accent::Acute}},
      {U'\u00DC', {'U', Accent::Umlaut}}, {U'\u00FC', {'U', Accent::Umlaut}},
      {U'\u0179', {'Z', Accent::Acute}},  {U'\u017A', {'Z', Accent::Acute}},
      {U'\u017B', {'Z', Accent::Dot}},    {U'\u017C', {'Z', Accent::Dot}},
  };
  const auto it = table.find(c);
  if (it == table.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

// Looks the character up as an accented letter first, then folds a to z into capitals: 'b' becomes
// 98 - 97 + 65 = 66, 'B'. For U+0105 the result is the three strokes of the A followed by the
// ogonek, four segments in all.
std::vector<GlyphSegment> glyph_segments(char32_t c) {
  Composite comp{c, Accent::None};
  if (!accented(c, comp) && c >= 'a' && c <= 'z') comp.base = c - 'a' + 'A';
  const auto& glyphs = base_glyphs();
  const auto it = glyphs.find(comp.base);
  // Characters without a glyph, such as the space or U+FFFD, give no segments; the caller still
  // advances by one cell for them.
  if (it == glyphs.end()) return {};
  // A copy, because the marks are appended to it and the shared table must stay as it is.
  Segs out = it->second;
  const Segs marks = accent_segments(comp.accent);
  out.insert(out.end(), marks.begin(), marks.end());
  return out;
}

}  // namespace zavren::exporter

/*
 * Turns a selection of photos into one self-contained HTML page: previews travel inside it as
 * base64 data URLs, and its script builds the cards and exports the client's picks as JSON.
 * build_client_proofing_gallery drives the work: it asks preview_jpeg for each photo it tries,
 * drops those that yield nothing, passes pairs of name and data URL to proofing_page_html and
 * writes the result atomically. The script relies on the constants TITLE, WATERMARK and PHOTOS, so
 * the page has to declare them ahead of it.
 */
#include "zavren/macros_xmp/proofing_gallery.hpp"

#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/html_text.hpp"
#include "zavren/support/leftover_files.hpp"

namespace zavren::macros_xmp {

namespace {

namespace json = contracts::json;

// JSON that is safe inside a <script> element: "<", ">" and "&" only occur inside strings, where
// their \u escapes mean the same characters; U+2028 and U+2029 are escaped for older parsers.
std::string script_json(const json::Value& value) {
  const std::string compact = value.to_compact();
  std::string out;
  // A lower bound, not the final size: a replaced character such as "<" grows from one byte to
  // six, and the string then reallocates as needed.
  out.reserve(compact.size());
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
               (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
      // In UTF-8 the two separators are E2 80 A8 (U+2028) and E2 80 A9 (U+2029), so the third byte
      // decides which escape is written.
      out += compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the second and third byte; the loop's own increment passes the first.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The class names card, picked, wm, foot and heart are set by kScript, and grid by the page
// markup, so a rename here has to be made there too.
constexpr std::string_view kStyle =
    "body{margin:0;background:#080808;color:#f0f0f0;font-family:-apple-system,Segoe UI,sans-serif}"
    "header{position:sticky;top:0;z-index:10;background:rgba(12,12,12,.92);"
    "backdrop-filter:blur(10px);border-bottom:1px solid #242424;padding:14px 22px;display:flex;"
    "justify-content:space-between;align-items:center;gap:12px}"
    "h1{margin:0;font-size:16px;color:#e6c27a;letter-spacing:.04em}"
    "button{background:linear-gradient(135deg,#d8ae63,#b68a3e);color:#0a0a0a;border:none;"
    "border-radius:8px;padding:9px 15px;font-weight:700;cursor:pointer}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(240px,1fr));gap:14px;"
    "padding:20px}"
    ".card{position:relative;background:#121212;border:1px solid #242424;border-radius:12px;"
    "overflow:hidden;cursor:pointer;transition:.15s}"
    ".card.picked{border-color:#d8ae63;box-shadow:0 0 18px rgba(216,174,99,.35)}"
    ".card img{width:100%;height:220px;object-fit:cover;display:block}"
    ".wm{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;"
    "color:rgba(255,255,255,.26);font-size:18px;font-weight:700;letter-spacing:.12em;"
    "pointer-events:none;transform:rotate(-18deg)}"
    ".foot{padding:9px 11px;display:flex;justify-content:space-between;align-items:center;"
    "font-size:12px;color:#b8b8b8}"
    ".heart{font-size:18px;color:#555}"
    ".card.picked .heart{color:#e6c27a}";

// The page's script: cards from text nodes only, picks in the order they were last added.
constexpr std::string_view kScript = R"JS(
const picked = new Set();
const grid = document.getElementById('grid');
function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}
for (const photo of PHOTOS) {
  const card = el('div', 'card');
  const img = el('img');
  img.loading = 'lazy';
  img.alt = photo.filename;
  img.src = photo.src;
  const foot = el('div', 'foot');
  foot.append(el('span', '', photo.filename), el('span', 'heart', '\u2665'));
  card.append(img, el('div', 'wm', WATERMARK), foot);
  card.addEventListener('click', () => {
    if (picked.has(photo.filename)) {
      picked.delete(photo.filename);
      card.classList.remove('picked');
    } else {
      picked.add(photo.filename);
      card.classList.add('picked');
    }
    document.getElementById('cnt').textContent = String(picked.size);
  });
  grid.appendChild(card);
}
function downloadPicks() {
  const data = {
    galleryTitle: TITLE,
    picks: Array.from(picked, (filename) => ({ filename, note: null })),
  };
  const blob = new Blob([JSON.stringify(data, null, 2)], { type: 'application/json' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = 'client_selection.zavren-picks.json';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
document.getElementById('export').addEventListener('click', downloadPicks);
)JS";

// The name shown on the card and written to the exported picks: the last path component without
// its folders, so "/shoots/a/IMG_1.jpg" gives "IMG_1.jpg". A path ending in a separator has no
// such component, and bytes that are not UTF-8 cannot go into the page's JSON text; both become
// "photo.jpg".
std::string entry_filename(const std::string& path) {
  const std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (name.empty() || !contracts::is_valid_utf8(name)) return "photo.jpg";
  return name;
}

// The photo's preview JPEG, or nothing when it cannot be decoded or encoded. Camera raw files are
// not opened: the gallery shows what ordinary image files hold.
std::optional<std::vector<std::uint8_t>> preview_jpeg(const std::string& path) {
  const std::filesystem::path p(path);
  std::string ext = p.extension().string();
  // extension() keeps its dot, so ".CR2" is tested as "CR2". The size check leaves out files with
  // no extension or with a bare dot.
  if (ext.size() > 1 && raw_io::is_raw_extension(std::string_view(ext).substr(1))) {
    return std::nullopt;
  }
  auto decoded = raw_io::decode_image_file(p);
  if (!decoded) return std::nullopt;
  const contracts::ImageRgba8& image = decoded->image;
  if (image.empty()) return std::nullopt;
  const auto [w, h] = raw_io::fit_inside(image.width(), image.height(), kProofingPreviewEdge);
  // When the fitted size equals the image's own, the pixels are taken as they are and no
  // resampling blurs them.
  const contracts::ImageRgba8 small =
      (w == image.width() && h == image.height()) ? image : raw_io::resize_triangle(image, w, h);
  const std::vector<std::uint8_t>& rgba = small.data();
  std::vector<std::uint8_t> rgb;
  // Widening w first makes the product a std::size_t computation instead of one in the narrower
  // type of the dimensions.
  rgb.reserve(std::size_t{w} * h * 3);
  // Drops the alpha byte of each pixel, since the encoder takes packed RGB: 8 bytes for two pixels
  // become 6. The i + 3 bound keeps all three reads inside the buffer.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  }
  auto jpeg = raw_io::encode_jpeg_rgb(rgb, w, h, 75, true);
  if (!jpeg) return std::nullopt;
  // Moves the encoded bytes out, which spares a copy of the whole JPEG.
  return std::move(*jpeg);
}

}  // namespace

// Builds the page in memory and touches no file. The cards are not written as markup: the grid
// starts empty and the script fills it from PHOTOS, in the order of the pairs. The title is
// encoded in two ways, HTML-escaped for the title element and heading, and as script-safe JSON for
// TITLE; swapping the two would show escapes to the reader or break the script.
std::string proofing_page_html(const std::vector<std::pair<std::string, std::string>>& photos,
                               std::string_view title, std::string_view watermark) {
  json::Value list = json::Value::array();
  for (const auto& [filename, src] : photos) {
    json::Value entry = json::Value::object();
    entry.set("filename", filename);
    entry.set("src", src);
    list.push(std::move(entry));
  }
  const std::string html_title = support::html_escaped(title);
  std::string page;
  // Only saves reallocations; the 4096 is an allowance for the fixed parts, and the page may grow
  // past the reserved size.
  page.reserve(4096 + list.to_compact().size());
  // The policy denies everything by default and then admits data: images and inline style and
  // script. Moving a preview, stylesheet or script to a separate file would therefore need a
  // change here as well.
  page +=
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n<title>";
  page += html_title;
  page += " \u2014 Zavren Client Proofing</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<header><h1>";
  page += html_title;
  page += " \u00b7 <span id=\"cnt\">0</span> / ";
  page += std::to_string(photos.size());
  page +=
      " \u2665</h1><button id=\"export\" type=\"button\">Export Selection "
      "(.zavren-picks.json)</button></header>\n<div class=\"grid\" id=\"grid\"></div>\n"
      "<script>\nconst TITLE = ";
  // These declarations come before kScript because const names cannot be read before they are
  // initialised.
  page += script_json(json::Value(std::string(title)));
  page += ";\nconst WATERMARK = ";
  page += script_json(json::Value(std::string(watermark)));
  page += ";\nconst PHOTOS = ";
  page += script_json(list);
  page += ";";
  page += kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

// An empty selection is refused before any file is touched. A photo without a preview is skipped
// rather than failing the gallery, so the returned photo count can be lower than the number of
// paths, down to zero; the only later error returned here is a failed write of the page.
Result<ProofingGallery, contracts::EngineError> build_client_proofing_gallery(
    const std::vector<std::string>& photo_paths, std::string_view title, std::string_view watermark,
    const std::filesystem::path& output) {
  if (photo_paths.empty()) {
    return Err(
        contracts::EngineError::InvalidParameter("Select at least 1 photo for client proofing"));
  }
  std::vector<std::pair<std::string, std::string>> photos;
  // The limit counts paths tried, not previews made: if one of the first kMaxProofingPhotos fails,
  // no later photo takes its place.
  const std::size_t tried = std::min(photo_paths.size(), kMaxProofingPhotos);
  for (std::size_t i = 0; i < tried; ++i) {
    auto jpeg = preview_jpeg(photo_paths[i]);
    if (!jpeg) continue;
    photos.emplace_back(entry_filename(photo_paths[i]),
                        "data:image/jpeg;base64," + support::encode_base64(*jpeg));
  }
  const std::string page = proofing_page_html(photos, title, watermark);
  // The page goes to the client: readable by others, like any document handed on. What a killed
  // write left in the folder goes first.
  support::remove_own_leftovers(output.parent_path());
  auto written = support::write_file_atomically(output, page, {.mode = 0644});
  if (!written) {
    return Err(contracts::EngineError::Export("Write gallery HTML failed: " +
                                              written.error().system_text()));
  }
  // The second number is the page's length in bytes, base64 previews included.
  return ProofingGallery{photos.size(), page.size()};
}

}  // namespace zavren::macros_xmp

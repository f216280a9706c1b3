#include "zavren/recipes_engine/catalogue.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "zavren/contracts/utf8.hpp"
#include "zavren/recipes_engine/builtin_recipes.hpp"
#include "zavren/support/atomic_file.hpp"

namespace zavren::recipes_engine {

namespace fs = std::filesystem;
using contracts::EngineError;
using zavren::Err;

namespace {

constexpr std::string_view kCustomPrefix = "custom-";
constexpr std::string_view kFileSuffix = ".recipe.json";
constexpr std::size_t kSlugLimit = 48;

// One code point of valid UTF-8 at text[pos]; `length` 0 when the bytes are not valid.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

CodePoint decode_at(std::string_view text, std::size_t pos) {
  std::size_t length = contracts::utf8_sequence_length(text, pos);
  if (length == 0) return {};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  char32_t cp = 0;
  switch (length) {
    case 1:
      cp = byte(0);
      break;
    case 2:
      cp = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
      break;
    case 3:
      cp = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
      break;
    default:
      cp = ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
           (byte(3) & 0x3Fu);
  }
  return {cp, length};
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    CodePoint c = decode_at(text, begin);
    if (c.length == 0 || !is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    CodePoint c = decode_at(text, pos);
    std::size_t length = c.length == 0 ? 1 : c.length;
    if (c.length == 0 || !is_white_space(c.value)) end = pos + length;
    pos += length;
  }
  return text.substr(begin, end - begin);
}

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

// Appends the slug form of one code point after full lower-casing: only two characters outside
// ASCII lower-case to text holding ASCII letters (U+0130, dotted capital I, becomes "i" and a
// combining dot; U+212A, the Kelvin sign, becomes "k"); every other character outside ASCII
// lower-cases to characters outside ASCII, one "-" each.
void append_slug_form(std::string& out, char32_t cp) {
  if (cp == 0x0130) {
    out += "i-";
  } else if (cp == 0x212A) {
    out += 'k';
  } else if (is_ascii_alnum(cp)) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
  } else {
    out += '-';
  }
}

std::string system_text(const std::error_code& code) {
  return code.message();
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Whether `id` is one the catalogue could have made: "custom-" and then only ASCII lower-case
// letters, digits and "-". Such an id names a plain file directly inside the folder.
bool is_safe_custom_id(std::string_view id) {
  if (!id.starts_with(kCustomPrefix) || id.size() == kCustomPrefix.size()) return false;
  return std::all_of(id.begin() + kCustomPrefix.size(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A recipe file is a few kilobytes; a far larger one is not one the studio wrote, and is skipped
// before it is read.
constexpr std::uintmax_t kMaxRecipeFileBytes = std::uintmax_t{1} << 20;

// The file's whole content when it is a readable regular file of sensible size and valid UTF-8.
std::optional<std::string> read_text_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxRecipeFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file that grew since its size was taken is not read past the bound either.
  if (in.bad() || in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
  if (!contracts::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::vector<OneClickRecipe> list_all_recipes(const fs::path& folder) {
  std::vector<OneClickRecipe> recipes = builtin_recipes();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return recipes;
  std::vector<OneClickRecipe> custom;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string file_name = path.filename().string();
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0 || file_name.substr(dot + 1) != "json") continue;
    std::optional<std::string> text = read_text_file(path);
    if (!text) continue;
    auto read = read_recipe_document(*text);
    if (!read) continue;
    OneClickRecipe recipe = std::move(*read);
    recipe.adjustments = recipe.adjustments.sanitized();
    custom.push_back(std::move(recipe));
  }
  std::stable_sort(custom.begin(), custom.end(), [](const auto& a, const auto& b) {
    return a.name.en < b.name.en;  // std::string compares bytes as unsigned char
  });
  recipes.insert(recipes.end(), std::make_move_iterator(custom.begin()),
                 std::make_move_iterator(custom.end()));
  return recipes;
}

std::string custom_recipe_id(std::string_view trimmed_name) {
  std::string slug;
  for (std::size_t pos = 0; pos < trimmed_name.size();) {
    CodePoint c = decode_at(trimmed_name, pos);
    if (c.length == 0) {  // not reachable for text read from JSON; one "-" per stray byte
      slug += '-';
      ++pos;
      continue;
    }
    append_slug_form(slug, c.value);
    pos += c.length;
  }
  std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return std::string(kCustomPrefix) + "custom-recipe";
  std::size_t last = slug.find_last_not_of('-');
  slug = slug.substr(first, last - first + 1).substr(0, kSlugLimit);
  return std::string(kCustomPrefix) + slug;
}

namespace {

// The custom recipe saved under `trimmed` (not empty), complete unless `changes` names its
// settings.
OneClickRecipe custom_recipe(const std::string& trimmed, std::string category, bool child_safe,
                             const contracts::PreviewAdjustments& adjustments) {
  OneClickRecipe recipe;
  recipe.id = custom_recipe_id(trimmed);
  recipe.category = std::move(category);
  recipe.child_safe = child_safe;
  recipe.requires_ai = false;
  recipe.tag = "Custom";
  recipe.accent_gradient = "radial-gradient(circle at 55% 30%, #86683a, #241d14 68%, #0a0908 100%)";
  recipe.name = {trimmed, trimmed, trimmed};
  recipe.description = {"Custom 1-Click studio recipe saved by photographer.",
                        "Receta personalizada de 1 Clic guardada en tu biblioteca.",
                        "Własna receptura 1-Klik zapisana w Twojej bibliotece."};
  recipe.adjustments = adjustments.sanitized();
  // A colour-match reference and a crop belong to the photo they were made on.
  recipe.adjustments.color_match = {};
  recipe.adjustments.optics = {};
  recipe.is_custom = true;
  return recipe;
}

fs::path recipe_file(const fs::path& folder, const std::string& id) {
  return folder / (id + std::string(kFileSuffix));
}

Result<void, EngineError> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return Err(EngineError::Storage("Failed creating custom recipes dir: " + system_text(ec)));
  }
  return {};
}

Result<OneClickRecipe, EngineError> write_recipe(const fs::path& folder, OneClickRecipe recipe) {
  // The writer cannot fail on a record of plain values (every string is written lossless-safe),
  // so "Recipe serialize failed: {}" has no path here.
  std::string bytes = write_recipe_document(recipe);
  // The temporary name does not end in ".json", so a listing never picks it up.
  auto saved = support::write_file_atomically(recipe_file(folder, recipe.id), bytes);
  if (int error = saved ? 0 : saved.error().error) {
    return Err(EngineError::Storage("Recipe write failed: " + errno_text(error)));
  }
  return recipe;
}

// Imports pick their names one at a time, so two at once never take the same free name.
std::mutex& import_names_lock() {
  static std::mutex lock;
  return lock;
}

// Whether a recipe of the catalogue is called `name` or a custom recipe file has its id.
bool name_taken(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::symlink_status(recipe_file(folder, custom_recipe_id(name)), ec).type() !=
      fs::file_type::not_found) {
    return true;
  }
  for (const OneClickRecipe& r : list_all_recipes(folder)) {
    if (r.name.en == name) return true;
  }
  return false;
}

constexpr int kMostNameNumbers = 999;

}  // namespace

Result<OneClickRecipe, EngineError> save_custom_recipe(
    const fs::path& folder, std::string_view name, std::string category, bool child_safe,
    const contracts::PreviewAdjustments& adjustments) {
  ZAVREN_TRY(create_folder(folder));
  std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return Err(EngineError::InvalidParameter("Recipe name cannot be empty"));
  return write_recipe(folder, custom_recipe(trimmed, std::move(category), child_safe, adjustments));
}

Result<OneClickRecipe, EngineError> save_imported_recipe(const fs::path& folder,
                                                         const OneClickRecipe& imported) {
  ZAVREN_TRY(create_folder(folder));
  const std::string trimmed(trim_white_space(imported.name.en));
  if (trimmed.empty()) return Err(EngineError::InvalidParameter("Recipe name cannot be empty"));
  std::lock_guard hold(import_names_lock());
  std::string name = trimmed;
  for (int n = 2; name_taken(folder, name); ++n) {
    if (n > kMostNameNumbers) {
      return Err(EngineError::Storage("Every recipe name from \"" + trimmed + " (2)\" to \"" +
                                      trimmed + " (" + std::to_string(kMostNameNumbers) +
                                      ")\" is taken"));
    }
    name = trimmed + " (" + std::to_string(n) + ")";
  }
  OneClickRecipe recipe =
      custom_recipe(name, imported.category, imported.child_safe, imported.adjustments);
  recipe.changes = imported.changes;
  return write_recipe(folder, std::move(recipe));
}

Result<bool, EngineError> delete_custom_recipe(const fs::path& folder, std::string_view recipe_id) {
  if (!recipe_id.starts_with(kCustomPrefix)) {
    return Err(EngineError::InvalidParameter("Built-in studio recipes cannot be deleted"));
  }
  if (!is_safe_custom_id(recipe_id)) {
    return Err(EngineError::InvalidParameter("Recipe id is not a custom recipe file name"));
  }
  fs::path file = folder / (std::string(recipe_id) + std::string(kFileSuffix));
  std::error_code ec;
  (void)fs::symlink_status(file, ec);
  if (ec) return false;
  if (!fs::remove(file, ec) || ec) {
    if (!ec) return false;  // gone between the check and the removal
    return Err(EngineError::Storage("Failed deleting recipe: " + system_text(ec)));
  }
  return true;
}

}  // namespace zavren::recipes_engine

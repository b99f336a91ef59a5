/*
 * Serves translated texts from one process-wide state that holds a table for the active language
 * and one for English. set_language builds both from the compiled-in JSON and the user's files in
 * the "lang" folders, then swaps them in under the exclusive lock. Lookups take the shared lock
 * and copy the text out. The folders come from resource_roots, which has a lock of its own.
 */
#include "gui/i18n/i18n.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/error.h"
#include "base/json.h"
#include "base/program.h"
#include "base/text.h"
#include "gui/i18n/resource_files.h"
#include "ipc/data_dir.h"

namespace kvd {
namespace embedded {
// Runs parallel to LOCALE_CODES: entry i must hold the JSON of code i, so both lists need the same
// order and length.
extern const std::string_view LOCALE_FILES[];
}  // namespace embedded

namespace {

// KVD_LOCALE_CODES lists the codes of the tables compiled in, in list order.
constexpr std::string_view LOCALE_CODES[] = {KVD_LOCALE_CODES};

struct State {
  std::string code;
  LocaleTable map;
  LocaleTable en;
};

std::shared_mutex state_lock;
std::unique_ptr<State> state;  // empty until the first set_language

// Guards fixed_roots(). No function here holds it together with state_lock, so the two cannot
// deadlock.
std::mutex roots_lock;

// Set only when fixed roots replace the defaults.
std::optional<ResourceRoots>& fixed_roots() {
  // Built on first use, so a call during another file's static initialisation finds it ready.
  static std::optional<ResourceRoots> r;
  return r;
}

std::optional<LocaleTable> read_locale_path(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  return parse_locale_file(*text);
}

// Parses the embedded text anew on each call, so the caller owns the table and may move from it.
std::optional<LocaleTable> builtin_table(std::string_view code) {
  for (const auto& row : builtin_locales()) {
    if (row.code == code) return parse_locale_file(row.json);
  }
  return std::nullopt;
}

// Returns a copy because set_language may free the tables as soon as the shared lock is released.
std::optional<std::string> lookup(std::string_view key) {
  std::shared_lock lock(state_lock);
  if (!state) return std::nullopt;
  if (auto it = state->map.find(key); it != state->map.end()) return it->second;
  if (auto it = state->en.find(key); it != state->en.end()) return it->second;
  return std::nullopt;
}

}  // namespace

std::span<const BuiltinLocale> builtin_locales() {
  // Filled once, on the first call, and kept until the process ends, so the returned span stays
  // valid.
  static const auto rows = [] {
    std::array<BuiltinLocale, std::size(LOCALE_CODES)> r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = {LOCALE_CODES[i], embedded::LOCALE_FILES[i]};
    return r;
  }();
  return rows;
}

std::optional<LocaleTable> parse_locale_file(std::string_view text) {
  // A repeated key keeps its last text, as the generic reader does.
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  auto* object = doc->if_object();
  if (!object) return std::nullopt;
  LocaleTable table;
  table.reserve(object->size());
  for (auto& [key, value] : *object) {
    auto* s = value.if_string();
    // One value that is not a string rejects the whole file, not just its key.
    if (!s) return std::nullopt;
    // emplace does not overwrite, so this relies on the parser having settled repeated keys
    // already.
    table.emplace(key, std::move(*s));
  }
  return table;
}

std::string fill_placeholder(std::string_view text, std::string_view arg, std::string_view placeholder) {
  return fill_placeholders(text, {{placeholder, arg}});
}

std::string tr(std::string_view key) {
  if (auto text = lookup(key)) return std::move(*text);
  return std::string(key);
}

// Lets a caller tell a missing translation from a found one, where tr would hand back the key.
std::optional<std::string> tr_opt(std::string_view key) { return lookup(key); }

std::string tr_with(std::string_view key, std::string arg) { return fill_placeholder(tr(key), arg); }

std::string tr_with_display(std::string_view key, std::string_view value) {
  return fill_placeholder(tr(key), value);
}

std::string tr_with_u64(std::string_view key, std::uint64_t n) {
  return fill_placeholder(tr(key), std::to_string(n));
}

std::string tr_with_u32(std::string_view key, std::uint32_t n) {
  return fill_placeholder(tr(key), std::to_string(n));
}

LocaleTable load_locale(std::string_view code) {
  LocaleTable table;
  // A code of any other length skips the built-in tables and gets its texts from user files alone.
  if (code.size() == 2) {
    if (auto builtin = builtin_table(code)) table = std::move(*builtin);
  }
  std::string file_name = std::string(code) + ".json";
  for (const auto& dir : resource_dirs("lang")) {
    auto overlay = read_locale_path(dir / file_name);
    if (!overlay) continue;
    // Overlays work key by key: a key the file omits keeps its earlier text. The data folder comes
    // after the program folder, so its text wins when both define a key.
    for (auto& [key, text] : *overlay) table.insert_or_assign(key, std::move(text));
  }
  return table;
}

// An unknown code is no error: its table stays empty and lookups fall through to English. Files
// are read and parsed before the lock is taken, so readers are not held up by the disk.
void set_language(std::string_view code) {
  auto next = std::make_unique<State>();
  next->code = std::string(code);
  next->map = load_locale(code);
  next->en = load_locale("en");
  std::unique_ptr<State> old;
  {
    std::unique_lock lock(state_lock);
    old = std::exchange(state, std::move(next));
  }
  // The old tables are freed outside the lock.
}

std::string current_language() {
  // Gives up at once when a writer holds the lock, so an empty result does not prove that no
  // language was set.
  std::shared_lock lock(state_lock, std::try_to_lock);
  if (!lock.owns_lock() || !state) return {};
  return state->code;
}

std::vector<Language> available_languages() {
  std::vector<Language> list;
  for (const auto& row : builtin_locales()) {
    auto table = parse_locale_file(row.json);
    std::string name(row.code);
    if (table) {
      if (auto it = table->find("_name"); it != table->end()) name = it->second;
    }
    list.push_back({std::string(row.code), std::move(name)});
  }
  for (const auto& dir : resource_dirs("lang")) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    // A missing or unreadable folder sets ec, which skips the loop instead of throwing.
    for (; !ec && it != end; it.increment(ec)) {
      auto code = json_file_stem(it->path());
      if (!code) continue;
      auto table = read_locale_path(it->path());
      if (!table) continue;
      std::string name = *code;
      if (auto n = table->find("_name"); n != table->end()) name = n->second;
      auto same = std::find_if(list.begin(), list.end(), [&](const Language& l) { return l.code == *code; });
      if (same != list.end()) {
        // A user file for a listed code changes the name but keeps the entry's place in the list.
        same->name = std::move(name);
      } else {
        list.push_back({std::move(*code), std::move(name)});
      }
    }
  }
  return list;
}

// Tables already loaded are not touched; new roots affect texts at the next set_language.
void set_resource_roots(ResourceRoots r) {
  std::lock_guard lock(roots_lock);
  fixed_roots() = std::move(r);
}

ResourceRoots resource_roots() {
  {
    std::lock_guard lock(roots_lock);
    // Copied out under the lock. The default folders are asked for after it is released.
    if (fixed_roots()) return *fixed_roots();
  }
  return {program_dir(), data_dir()};
}

std::vector<std::filesystem::path> resource_dirs(std::string_view subfolder) {
  auto r = resource_roots();
  std::vector<std::filesystem::path> dirs;
  if (r.program_dir) dirs.push_back(*r.program_dir / subfolder);
  if (r.data_dir) dirs.push_back(*r.data_dir / subfolder);
  return dirs;
}

bool install_error_translator() { return set_error_translator(tr_opt); }

}  // namespace kvd

/*
 * Finds and decodes the icon of a file type from the freedesktop data folders. shell_icon_rgba()
 * runs the chain: extension to MIME type, type to icon names, names to a PNG in one of the themes,
 * and PNG to pixels. The lookups read their files afresh from data_dirs() and keep nothing between
 * calls. A missing file reads as empty, so a step without data passes on an empty or more general
 * result. The state shared between threads here is the forced folder list, guarded by a mutex.
 */
#include "gui/fileicon/fileicon.h"

#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "gui/theme/system_theme.h"

namespace kvd {
namespace {

std::mutex dirs_mutex;
// Once set, this replaces the environment's folders, even when the list is empty.
std::optional<std::vector<std::filesystem::path>> forced_dirs;

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The user's folder comes first, so its entries win where the first match is taken. An empty
// variable counts as unset. With only HOME=/h set, the result is /h/.local/share,
// /usr/local/share, /usr/share.
std::vector<std::filesystem::path> data_dirs() {
  {
    std::lock_guard lock(dirs_mutex);
    if (forced_dirs) return *forced_dirs;
  }
  std::vector<std::filesystem::path> out;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
    out.emplace_back(home);
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    out.push_back(std::filesystem::path(h) / ".local/share");
  }
  std::string list = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) list = d;
  std::stringstream in(list);
  for (std::string part; std::getline(in, part, ':');) {
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

// A file that cannot be opened gives no lines, so callers need not check that it exists. Empty
// lines are left out, which lets theme_dirs() call front() on each line.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// "key:value" files of the MIME database, the first folder's entry winning.
std::optional<std::string> mime_map_lookup(std::string_view file, std::string_view type) {
  for (const auto& dir : data_dirs()) {
    for (const auto& line : lines_of(dir / "mime" / file)) {
      auto colon = line.find(':');
      if (colon != std::string::npos && std::string_view(line).substr(0, colon) == type) return line.substr(colon + 1);
    }
  }
  return std::nullopt;
}

// One size directory of a theme. matches() tells whether the wanted size is in its range, and
// distance() how far outside it is. With type Threshold, size 48 and threshold 2 the range is 46
// to 50, so 32 is 14 away.
struct IconDir {
  std::string path;
  int size = 0, min_size = 0, max_size = 0, threshold = 2;
  std::string type = "Threshold";
  bool matches(int want) const {
    if (type == "Fixed") return size == want;
    if (type == "Scalable") return min_size <= want && want <= max_size;
    return size - threshold <= want && want <= size + threshold;
  }
  int distance(int want) const {
    if (type == "Fixed") return std::abs(size - want);
    int lo = type == "Scalable" ? min_size : size - threshold, hi = type == "Scalable" ? max_size : size + threshold;
    if (want < lo) return lo - want;
    if (want > hi) return want - hi;
    return 0;
  }
};

// The directories of a theme's index.theme (scale 1 only: icons are drawn at 1:1).
std::vector<IconDir> theme_dirs(const std::filesystem::path& index) {
  std::vector<IconDir> dirs;
  // The whole file is gathered first, since the Directories list names sections that stand further
  // on in it.
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::string section;
  for (const auto& line : lines_of(index)) {
    if (line.front() == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    auto eq = line.find('=');
    if (eq != std::string::npos) sections[section][line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::stringstream list(sections["Icon Theme"]["Directories"]);
  for (std::string name; std::getline(list, name, ',');) {
    // A listed directory without a section gets an empty one here, and its size is then 0.
    auto& keys = sections[name];
    if (keys.count("Scale") && keys["Scale"] != "1") continue;
    IconDir d;
    d.path = name;
    d.size = std::atoi(keys["Size"].c_str());
    // Without limits of its own, a scalable directory covers just its Size.
    d.min_size = keys.count("MinSize") ? std::atoi(keys["MinSize"].c_str()) : d.size;
    d.max_size = keys.count("MaxSize") ? std::atoi(keys["MaxSize"].c_str()) : d.size;
    if (keys.count("Threshold")) d.threshold = std::atoi(keys["Threshold"].c_str());
    if (keys.count("Type")) d.type = keys["Type"];
    dirs.push_back(d);
  }
  return dirs;
}

// Returns the first file whose directory covers `size`; failing that, the one at the smallest
// distance. For 32 pixels with Fixed directories 24 and 48, the distances are 8 and 16, so 24 is
// taken.
std::optional<std::filesystem::path> lookup_in_theme(std::string_view theme, const std::string& name, int size) {
  std::optional<std::filesystem::path> best;
  int best_distance = INT_MAX;
  for (const auto& base : data_dirs()) {
    const auto root = base / "icons" / theme;
    for (const auto& dir : theme_dirs(root / "index.theme")) {
      auto file = root / dir.path / (name + ".png");
      if (!std::filesystem::is_regular_file(file)) continue;
      if (dir.matches(size)) return file;
      // The strict comparison keeps the earlier file on a tie, so the earlier data folder wins.
      if (int d = dir.distance(size); d < best_distance) best = file, best_distance = d;
    }
  }
  return best;
}

}  // namespace

void set_icon_data_dirs(std::vector<std::filesystem::path> dirs) {
  std::lock_guard lock(dirs_mutex);
  forced_dirs = std::move(dirs);
}

// "a.d/notes.TAR.GZ" gives "gz"; "a.d/notes" gives nothing, since only the part after the last
// slash is searched.
std::string file_extension(std::string_view file_name) {
  auto slash = file_name.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (last == "..") return {};
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower(last.substr(dot + 1));
}

// Only globs of the form "*." plus the extension can match. For "50:image/png:*.png" the colons
// are at 2 and 12, so the type is the 9 characters from 3 and the glob starts at 13.
std::string mime_type_for_extension(std::string_view extension) {
  const std::string want = "*." + lower(extension);
  const std::string want_exact = "*." + std::string(extension);
  std::string best;
  // Starting below zero lets a glob of weight 0 win. On equal weights the earlier line, and so the
  // earlier folder, stays.
  int best_weight = -1;
  for (const auto& dir : data_dirs()) {
    for (const auto& line : lines_of(dir / "mime" / "globs2")) {
      // weight:type:glob[:flags]
      auto a = line.find(':'), b = line.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      auto c = line.find(':', b + 1);
      std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
      // The flags follow the third colon; with "cs" the glob is compared with the extension's
      // letter case as given.
      bool case_sensitive = c != std::string::npos && line.find("cs", c) != std::string::npos;
      bool hit = case_sensitive ? glob == want_exact : lower(glob) == want;
      int weight = std::atoi(line.substr(0, a).c_str());
      if (hit && weight > best_weight) best = line.substr(a + 1, b - a - 1), best_weight = weight;
    }
  }
  return best;
}

// Goes from the most specific name to the most general. Without database entries, "text/x-python"
// gives text-x-python, text-x-generic, application-x-generic. An empty type gives only the last.
std::vector<std::string> icon_names_for_type(std::string_view mime_type) {
  std::vector<std::string> names;
  auto add = [&names](std::string n) {
    // Dropping repeats spares a second search through the themes: for an "application/" type the
    // last two names are the same.
    if (!n.empty() && std::ranges::find(names, n) == names.end()) names.push_back(std::move(n));
  };
  if (!mime_type.empty()) {
    if (auto icon = mime_map_lookup("icons", mime_type)) add(*icon);
    std::string dashed(mime_type);
    std::ranges::replace(dashed, '/', '-');
    add(dashed);
    if (auto generic = mime_map_lookup("generic-icons", mime_type)) add(*generic);
    add(std::string(mime_type.substr(0, mime_type.find('/'))) + "-x-generic");
  }
  add("application-x-generic");
  return names;
}

std::vector<std::string> icon_theme_order() {
  std::vector<std::string> order;
  // Adwaita and hicolor follow in any case, so choosing either adds nothing.
  if (auto chosen = desktop_icon_theme(); chosen && *chosen != "Adwaita" && *chosen != "hicolor")
    order.push_back(std::move(*chosen));
  order.push_back("Adwaita");
  order.push_back("hicolor");
  return order;
}

std::optional<std::filesystem::path> find_theme_icon(std::span<const std::string> names, int size) {
  // Themes are the outer loop: a general icon in the chosen theme is preferred to an exact one in
  // Adwaita, which keeps the look uniform.
  for (const std::string& theme : icon_theme_order()) {
    for (const auto& name : names) {
      if (auto file = lookup_in_theme(theme, name, size)) return file;
    }
  }
  return std::nullopt;
}

std::optional<RgbaImage> decode_icon_png(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0, channels = 0;
  // stb_image takes the length as an int.
  if (bytes.empty() || bytes.size() > INT_MAX) return std::nullopt;
  // Reads the size from the header first, so an image over the limit is refused before its pixels
  // are decoded.
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels)) return std::nullopt;
  if (w <= 0 || h <= 0 || w > 512 || h > 512) return std::nullopt;
  // The 4 forces RGBA whatever the file holds, which is why the copy below takes w * h * 4 bytes:
  // 4096 for 32 by 32.
  unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!px) return std::nullopt;
  RgbaImage img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)};
  stbi_image_free(px);
  return img;
}

std::optional<RgbaImage> shell_icon_rgba(std::string_view extension) {
  const std::string type = mime_type_for_extension(extension.empty() ? "bin" : extension);
  const auto names = icon_names_for_type(type);
  auto file = find_theme_icon(names);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  // An unreadable file gives no bytes, which decode_icon_png() turns into no icon.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decode_icon_png(bytes);
}

}  // namespace kvd

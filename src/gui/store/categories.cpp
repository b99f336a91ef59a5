/*
 * Finds a file's category by binary search for its extension in a sorted list. set_category_table
 * turns the five text lists into such a lookup and swaps it in under an exclusive lock;
 * category_of searches under a shared one, and uses the built-in lists until something is
 * published. A revision counter tells holders of earlier answers that the lists were replaced.
 */
#include "gui/store/categories.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "base/text.h"

namespace kvd::store {

namespace {

// Every listed extension, lower-cased, with the first category that lists it,
// sorted: a lookup lower-cases the name's extension once and searches.
using Lookup = std::vector<std::pair<std::string, std::uint8_t>>;

Lookup lookup_of(const CategoryTable& table) {
  Lookup out;
  for (std::uint8_t i = 0; i < table.size(); ++i) {
    const std::string_view list = table[i];
    std::size_t start = 0;
    // An end at list.size() sets start beyond it, which ends the loop. "zip, .RAR" gives "zip", an
    // empty piece that is skipped, and "rar".
    while (start <= list.size()) {
      std::size_t end = list.find_first_of(" \t\n\r,;", start);
      if (end == std::string_view::npos) end = list.size();
      std::string_view entry = trim_unicode_space(list.substr(start, end - start));
      while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
      if (!entry.empty()) out.emplace_back(lower_unicode(entry), i);
      start = end + 1;
    }
  }
  // The first category keeps an extension two of them list.
  std::ranges::stable_sort(out, {}, &Lookup::value_type::first);
  // With "ts" in categories 1 and 4, the stable sort leaves the entry of 1 in front and the other
  // is dropped.
  auto repeated = std::ranges::unique(out, {}, &Lookup::value_type::first);
  out.erase(repeated.begin(), repeated.end());
  return out;
}

struct Published {
  std::shared_mutex lock;
  std::unique_ptr<const Lookup> lookup;  // absent until first published: the built-in lists apply
  std::atomic<std::uint64_t> revision{0};
};

Published& published() {
  static Published p;
  return p;
}

}  // namespace

CategoryTable default_category_table() {
  return {"zip rar 7z tar gz bz2 xz zst iso cab arj lzh tgz",
          "pdf doc docx xls xlsx ppt pptx txt rtf odt ods epub csv md",
          "mp3 wav flac aac ogg wma m4a opus",
          "exe msi msix appx apk dmg deb rpm",
          "mp4 mkv avi mov wmv flv webm m4v mpg mpeg ts"};
}

void set_category_table(const CategoryTable& table) {
  // Built before the lock is taken, so readers wait only for the swap. The old lookup ends up in
  // this local and is freed after the lock is released.
  auto lookup = std::make_unique<const Lookup>(lookup_of(table));
  auto& p = published();
  std::unique_lock lock(p.lock);
  p.lookup.swap(lookup);
  // Raised after the swap and under the lock: whoever sees the new number finds these lists, or
  // later ones, in category_of.
  p.revision.fetch_add(1, std::memory_order_release);
}

std::uint64_t category_table_revision() { return published().revision.load(std::memory_order_acquire); }

std::uint8_t category_of(std::string_view name) {
  // The last component: both separators count; trailing ones and "." are passed over.
  std::string_view component;
  std::size_t end = name.size();
  // "a/b.ZIP/" first yields an empty piece after the last separator, then "b.ZIP".
  while (end > 0) {
    std::size_t sep = name.find_last_of("\\/", end - 1);
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    std::string_view c = name.substr(start, end - start);
    if (!c.empty() && c != ".") {
      component = c;
      break;
    }
    if (sep == std::string_view::npos) break;
    end = sep;
  }
  if (component.empty() || component == "..") return kCategoryOther;
  std::size_t dot = component.rfind('.');
  // No dot, only a leading one (".zip") or a trailing one ("a.") means no extension; "a.tar.gz"
  // counts as "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return kCategoryOther;
  const std::string extension = lower_unicode(component.substr(dot + 1));

  static const Lookup built_in = lookup_of(default_category_table());
  auto& p = published();
  std::shared_lock lock(p.lock);
  const Lookup& in = p.lookup ? *p.lookup : built_in;
  auto at = std::ranges::lower_bound(in, std::string_view(extension), {}, [](const auto& e) {
    return std::string_view(e.first);
  });
  // lower_bound gives the first entry not less than the extension, so equality still has to be
  // checked.
  return at != in.end() && at->first == extension ? at->second : kCategoryOther;
}

}  // namespace kvd::store

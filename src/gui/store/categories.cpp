#include "gui/store/categories.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/text.h"

namespace kvd::store {

namespace {

struct Published {
  std::shared_mutex lock;
  std::unique_ptr<CategoryTable> table;  // absent until first published: the built-in lists apply
};

Published& published() {
  static Published p;
  return p;
}

bool list_holds(std::string_view list, std::string_view extension) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(" \t\n\r,;", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = trim_unicode_space(list.substr(start, end - start));
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && lower_unicode(entry) == extension) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

CategoryTable default_category_table() {
  return {"zip rar 7z tar gz bz2 xz zst iso cab arj lzh tgz",
          "pdf doc docx xls xlsx ppt pptx txt rtf odt ods epub csv md",
          "mp3 wav flac aac ogg wma m4a opus",
          "exe msi msix appx apk dmg deb rpm",
          "mp4 mkv avi mov wmv flv webm m4v mpg mpeg ts"};
}

CategoryTable clone_category_table(const CategoryTable& table) { return table; }

void set_category_table(const CategoryTable& table) {
  auto copy = std::make_unique<CategoryTable>(clone_category_table(table));
  auto& p = published();
  std::unique_lock lock(p.lock);
  p.table.swap(copy);
}

std::uint8_t category_of(std::string_view name) {
  // The last component: both separators count; trailing ones and "." are passed over.
  std::string_view component;
  std::size_t end = name.size();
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
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return kCategoryOther;
  std::string extension = lower_unicode(component.substr(dot + 1));

  CategoryTable table;
  {
    auto& p = published();
    std::shared_lock lock(p.lock);
    table = p.table ? clone_category_table(*p.table) : default_category_table();
  }
  for (std::uint8_t i = 0; i < table.size(); ++i)
    if (list_holds(table[i], extension)) return i;
  return kCategoryOther;
}

}  // namespace kvd::store

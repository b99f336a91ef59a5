/*
 * Finds what is new at a saved project's address by crawling it again and narrowing the links in
 * order of cost: the seen list and patterns first, then file types, and last the size range, which
 * takes a network probe for each link left. The thread body places the outcome in the slot before
 * it asks for a repaint.
 */
#include "gui/crawl/rescan.h"

#include <atomic>
#include <unordered_set>

#include "base/address.h"
#include "base/text.h"
#include "gui/grabber/addresses.h"
#include "gui/grabber/filters.h"

namespace kvd::crawl {

std::vector<std::string> capture_types(std::string_view capture_exts) {
  std::vector<std::string> types;
  std::size_t at = 0;
  // Equality is allowed, so text ending in a separator yields one last empty piece, which is
  // dropped: ".ZIP, mp3;" gives zip and mp3.
  while (at <= capture_exts.size()) {
    auto end = capture_exts.find_first_of("\t\n\r ,;", at);
    if (end == std::string_view::npos) end = capture_exts.size();
    std::string_view piece = trim_unicode_space(capture_exts.substr(at, end - at));
    while (piece.starts_with('.')) piece.remove_prefix(1);
    if (!piece.empty()) types.push_back(lower_unicode(piece));
    at = end + 1;
  }
  return types;
}

bool has_listed_type(std::string_view url, const std::vector<std::string>& types) {
  const std::string name = grabber::file_name_from_url(url);
  std::string_view last = name;
  // The name as a Windows path: its last component, after either separator.
  if (auto sep = last.find_last_of("/\\"); sep != std::string_view::npos) last.remove_prefix(sep + 1);
  if (last == "..") return false;
  const auto dot = last.rfind('.');
  // A name whose only dot comes first has no extension: ".profile" has none, while "a.tar.gz" has
  // gz.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = lower_unicode(last.substr(dot + 1));
  for (const auto& type : types)
    if (ext == type) return true;
  return false;
}

ScanOutcome auto_rescan(const RescanRequest& request, const OptionsFor& options_for) {
  const store::GrabProject& p = request.project;
  std::atomic<std::uint64_t> pages{0};
  // No repaint and no stop token are passed, so this crawl runs until it ends by itself or meets
  // its caps.
  auto found = crawl_site({p.url, p.exclude, p.depth, p.same_site}, options_for, pages, {}, {});
  if (!found) return found;
  // Compared without the password, as the seen list keeps them.
  std::unordered_set<std::string> seen;
  for (const auto& link : p.seen) seen.insert(store::seen_key(link, p.url));
  std::vector<std::string> links;
  for (auto& link : *found) {
    if (seen.contains(store::seen_key(link, p.url)) || !grabber::passes_filters(link, p.include, p.exclude)) continue;
    if (p.only_types && !has_listed_type(link, request.types)) continue;
    links.push_back(std::move(link));
  }
  if (p.min_mb > 0 || p.max_mb > 0) {
    // Links beyond the first 500 are left out of the result, not let through unprobed.
    if (links.size() > kMaxRescanProbes) links.resize(kMaxRescanProbes);
    std::erase_if(links, [&](const std::string& link) {
      return !size_within_limits(options_for(link), p.min_mb, p.max_mb, link);
    });
  }
  return links;
}

void auto_rescan_thread(RescanRequest request, OptionsFor options_for, std::function<void()> repaint,
                        std::shared_ptr<ScanSlot> slot) {
  slot->put(auto_rescan(request, options_for));
  if (repaint) repaint();
}

}  // namespace kvd::crawl

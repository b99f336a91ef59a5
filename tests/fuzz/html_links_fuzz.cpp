// Pages from any server: the link finder and the offline copy's rewriting read them.
// The first line is the page's address, the rest the page.
#include "fuzz.h"
#include "gui/grabber/addresses.h"
#include "gui/grabber/filters.h"
#include "gui/grabber/html_links.h"
#include "gui/offline/paths.h"

KVD_FUZZ_TARGET {
  using namespace kvd;
  const std::string_view all = fuzz::text(data, size);
  const std::size_t nl = all.find('\n');
  const std::string_view url = all.substr(0, nl);
  const std::string_view page = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
  const auto links = grabber::extract_links(page, url);
  fuzz::check(links.size() <= grabber::kMaxLinks, "at most the link limit");
  for (const auto& link : links) {
    fuzz::check(link.find('#') == std::string::npos, "links carry no fragment");
    (void)grabber::is_page_url(link);
    (void)grabber::passes_filters(link, page.substr(0, 40), "*.exe");
    // No stored path can climb out of the copy's folder.
    const std::string local = offline::offline_local_path(link, grabber::is_page_url(link));
    fuzz::check(!local.starts_with('/') && local.find("/../") == std::string::npos && !local.ends_with("/.."),
                "a local path stays inside");
    fuzz::check(offline::relative_href(local, local).find('/') == std::string::npos, "a file links to itself by name");
  }
  (void)offline::rewrite_css_urls(page, url, "h/x.css", [](std::string_view) { return std::optional<std::string>(); });
  (void)grabber::file_name_from_url(url);
  (void)grabber::url_host_port(url);
  return 0;
}

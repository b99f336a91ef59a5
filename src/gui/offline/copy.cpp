/*
 * Crawls from the start address and stores each page and resource under a local path, with
 * references turned to those paths. Copier drains the page queue first, breadth first, and then
 * the resource queue, because rewriting pages is what fills the second one; style sheets may still
 * add to it while it drains. Giving an address a local path and queueing it happen in one step, so
 * a link can be written before its target is fetched. OfflineState carries that knowledge between
 * the steps, and a repeated address gets the path it got first. The outcome reaches the window
 * through a slot.
 */
#include "gui/offline/copy.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <vector>

#include "base/address.h"
#include "adres/resolve.h"
#include "base/files.h"
#include "base/text.h"
#include "gui/grabber/addresses.h"
#include "gui/grabber/filters.h"
#include "gui/offline/paths.h"
#include "net/fetch.h"

namespace kvd::offline {
namespace {

// Searched for as substrings of the lower-cased rel value, so "shortcut icon" and "alternate
// stylesheet" both count as resources, while a rel such as "canonical" matches none and its link
// stays on the web.
constexpr std::array<std::string_view, 6> LINK_REL_WORDS = {"stylesheet", "preload", "icon", "shortcut",
                                                            "apple-touch-icon", "manifest"};
constexpr std::array<std::string_view, 6> KEPT_PREFIXES = {"javascript:", "mailto:", "data:", "tel:", "about:", "blob:"};
constexpr std::string_view kTagSpace = "\t\n\f\r ";

// One attribute found by scan_page. The offsets count bytes of the page text and serve the
// lower-cased copy too, since ASCII lowering keeps every byte in its place.
struct LinkAttr {
  std::string tag;
  std::string attr;  // "href" or "src"
  std::string rel;
  std::size_t start = 0, end = 0;  // the value, quotes excluded
};

// An edit of the half-open range [start, end) of the original text. The offsets never refer to
// edited text, so edits can be gathered in any order and sorted later.
struct Replacement {
  std::size_t start = 0, end = 0;
  std::string text;
};

struct Span {
  std::size_t start = 0, end = 0;
};

bool is_http(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Turns an attribute value into the address it stands for: "a?x=1&amp;y=2" becomes "a?x=1&y=2".
// Without this the entity would go to the server as part of the query.
std::string unescape_value(std::string_view value) {
  std::string out(trim_unicode_space(value));
  for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&#38;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}}) {
    // The search resumes behind the character just put in, so "&amp;amp;" gives "&amp;" and does
    // not collapse to "&".
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + std::string_view(to).size()))
      out.replace(at, std::string_view(from).size(), to);
  }
  return out;
}

// Upper case is absent because the scanner hands in lower-cased text.
bool tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The page's href/src attributes (with their tag's rel) and its style blocks;
// comments and script bodies are skipped.
void scan_page(std::string_view text, std::string_view lower, std::vector<LinkAttr>& links, std::vector<Span>& styles) {
  // A forward scan without a tree: tags and names are matched in `lower`, and only offsets are
  // returned, so the caller cuts the values from `text` with their case intact.
  const std::size_t n = text.size();
  std::size_t at = 0;
  while (true) {
    const std::size_t lt = lower.find('<', at);
    if (lt == std::string_view::npos) return;
    if (lower.substr(lt).starts_with("<!--")) {
      auto close = lower.find("-->", lt);
      if (close == std::string_view::npos) return;
      at = close + 3;
      continue;
    }
    std::size_t p = lt + 1;
    while (p < n && tag_name_char(lower[p])) ++p;
    // A closing tag, a doctype or a bare "<" has no name character here; one step forward lets the
    // search go on.
    if (p == lt + 1) {
      at = lt + 1;
      continue;
    }
    const std::string tag(lower.substr(lt + 1, p - lt - 1));
    std::vector<LinkAttr> found;
    // rel may stand after href in the tag, so the tag's links wait in `found` until its end and
    // get rel then.
    std::string rel;
    while (true) {
      while (p < n && (kTagSpace.find(lower[p]) != std::string_view::npos || lower[p] == '/')) ++p;
      if (p >= n || lower[p] == '>') break;
      const std::size_t name_start = p;
      while (p < n && kTagSpace.find(lower[p]) == std::string_view::npos && lower[p] != '=' && lower[p] != '>') ++p;
      const std::string_view name = lower.substr(name_start, p - name_start);
      while (p < n && kTagSpace.find(lower[p]) != std::string_view::npos) ++p;
      // An attribute without a value. The loop still advances: either the name took at least one
      // character or a "=" is consumed below.
      if (p >= n || lower[p] != '=') continue;
      ++p;
      while (p < n && kTagSpace.find(lower[p]) != std::string_view::npos) ++p;
      // For <a href="x.html"> at offset 0 the value is [9, 15): the quotes at 8 and 15 stay in the
      // page when the value is replaced. An unclosed quote takes the rest of the text.
      std::size_t v_start = p, v_end = p;
      if (p < n && (lower[p] == '"' || lower[p] == '\'')) {
        auto close = lower.find(lower[p], p + 1);
        v_start = p + 1;
        v_end = close == std::string_view::npos ? n : close;
        p = close == std::string_view::npos ? n : close + 1;
      } else {
        // A slash does not end an unquoted value, so href=/dir/ keeps its last "/".
        auto end = lower.find_first_of("\t\n\f\r >", p);
        v_end = end == std::string_view::npos ? n : end;
        p = v_end;
      }
      if (name == "href" || name == "src")
        found.push_back({tag, std::string(name), {}, v_start, v_end});
      else if (name == "rel")
        rel.assign(lower.substr(v_start, v_end - v_start));
    }
    for (auto& link : found) {
      link.rel = rel;
      links.push_back(std::move(link));
    }
    at = p < n ? p + 1 : n;
    // Style and script bodies are raw text in which "<" opens no tag, so the scan jumps to the
    // closing tag. Without one the body runs to the end of the text and the scan is over.
    if (tag == "style" || tag == "script") {
      auto close = lower.find("</" + tag, at);
      if (tag == "style") styles.push_back({at, close == std::string_view::npos ? n : close});
      if (close == std::string_view::npos) return;
      at = close;
    }
  }
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string last_piece(std::string_view local_path) {
  return std::string(local_path.substr(local_path.rfind('/') + 1));
}

// One run of one copy. It keeps references to the request, the progress and the repaint function,
// so these must outlive it; make_offline_copy uses it as a temporary within a single call.
class Copier {
 public:
  Copier(const OfflineRequest& request, OfflineProgress& progress, const std::function<void()>& repaint,
         std::stop_token stop)
      : request_(request),
        progress_(progress),
        repaint_(repaint),
        stop_(std::move(stop)),
        start_host_(grabber::url_host_port(request.start)) {}

  OfflineOutcome run() {
    // Refused before anything is queued: offline_enqueue_page makes no such check itself, so its
    // callers have to.
    if (offline_path_leaves(request_.start)) return fail_key("err.bad_url", {address_for_display(request_.start)});
    const std::string start_path = offline_enqueue_page(state_, request_.start, 0);
    std::filesystem::path start_file = request_.folder;
    for (auto piece : split_pieces(start_path)) start_file /= piece;
    result_.start_file = start_file;

    // The loop header clears start_page after the first round, also when that round ends in
    // `continue`. A failed fetch therefore ends the copy only for the start page; later ones are
    // counted.
    for (bool start_page = true; !state_.page_queue.empty(); start_page = false) {
      auto [address, depth] = std::move(state_.page_queue.front());
      state_.page_queue.pop_front();
      // The limit counts pages written, so failed fetches and non-HTML answers do not use it up.
      if (result_.pages >= kMaxPages) break;
      announce();
      if (stop_.stop_requested()) break;
      // at() finds its key because an address enters local_paths before it enters a queue.
      const std::string local = state_.local_paths.at(address);
      auto fetched = fetch(address);
      if (!fetched) {
        if (start_page) return fail(fetched.error());
        ++result_.errors;
        continue;
      }
      // A link can lead to a picture or an archive. It is stored unchanged under the path its
      // links already name, and counts as a file.
      if (!fetched->is_html) {
        write(local, fetched->body, result_.files);
        continue;
      }
      // Rewriting comes first and queues the pages and resources found here, so they are fetched
      // even if writing this page fails.
      write(local, rewrite_page(*fetched, depth, local), result_.pages);
    }

    while (!state_.resource_queue.empty()) {
      std::string address = std::move(state_.resource_queue.front());
      state_.resource_queue.pop_front();
      if (result_.files >= kMaxFiles) break;
      announce();
      if (stop_.stop_requested()) break;
      const std::string local = state_.local_paths.at(address);
      auto fetched = fetch(address);
      if (!fetched) {
        ++result_.errors;
        continue;
      }
      std::string body = std::move(fetched->body);
      // The name decides when the server sends another type. A query does not hide it: its mark
      // goes before the extension, so "main.css?v=2" still ends in ".css". References resolve
      // against the final address, after redirects.
      if (fetched->is_css || ascii_lower(local).ends_with(".css"))
        body = rewrite_css_urls(utf8_lossy(body), fetched->final_url, local, mapper());
      write(local, body, result_.files);
    }
    result_.skipped = state_.refused.size();
    // Nothing on disk is no copy: "Open copy" would point at a missing file.
    if (result_.pages == 0 && result_.files == 0)
      return fail(result_.write_error ? *result_.write_error : Error::keyed("err.cancelled"));
    return result_;
  }

 private:
  static std::vector<std::string_view> split_pieces(std::string_view path) {
    std::vector<std::string_view> out;
    // The `<=` yields the empty piece after a trailing slash, and one empty piece for an empty
    // path.
    for (std::size_t at = 0; at <= path.size();) {
      auto slash = path.find('/', at);
      if (slash == std::string_view::npos) slash = path.size();
      out.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  }

  // A failed write is the disk's doing, not the server's: counted on its own, the
  // first reason kept to be shown.
  void write(const std::string& local, std::string_view bytes, std::uint64_t& written) {
    auto st = offline_write_file(request_.folder, local, bytes);
    if (st) {
      ++written;
      return;
    }
    ++result_.write_errors;
    if (!result_.write_error) result_.write_error = st.error();
  }

  void announce() {
    // Relaxed order is enough: the two counters are plain numbers for display, and no other data
    // is handed over through them.
    progress_.pages.store(result_.pages, std::memory_order_relaxed);
    progress_.files.store(result_.files, std::memory_order_relaxed);
    if (repaint_) repaint_();
  }

  ResourceMapper mapper() {
    return [this](std::string_view address) { return offline_map_resource(state_, address); };
  }

  // Where a link of page (depth d) to the page U points: its local path, or none.
  std::optional<std::string> page_target(const std::string& u, std::uint32_t d) {
    if (!grabber::is_page_url(u)) return std::nullopt;
    // Known addresses come before the depth, site and filter tests: linking to a file the copy
    // already has costs no fetch. The call only returns the stored path.
    if (state_.local_paths.contains(u)) return offline_enqueue_page(state_, u, d + 1);
    const bool leaves = offline_path_leaves(u);
    // Another address may own the same file: "/docs/" and "/docs/index.html" both become
    // "docs/index.html". The link then points at that file, and nothing new is queued.
    if (!leaves && state_.page_paths.contains(offline_local_path(u, true)))
      return offline_enqueue_page(state_, u, d + 1);
    // With a depth of 1 the start page, at depth 0, may add pages at depth 1; those can link only
    // to pages already taken.
    if (d >= request_.depth) return std::nullopt;
    if (request_.same_site && grabber::url_host_port(u) != start_host_) return std::nullopt;
    if (!grabber::passes_filters(u, "", request_.exclude)) return std::nullopt;
    // Only a page the copy would take counts as skipped.
    if (leaves) {
      // A set, so an address linked from many pages counts once.
      state_.refused.insert(u);
      return std::nullopt;
    }
    return offline_enqueue_page(state_, u, d + 1);
  }

  std::string rewrite_page(const FetchedFile& file, std::uint32_t depth, const std::string& local) {
    const std::string text = utf8_lossy(file.body);
    const std::string lower = ascii_lower(text);
    std::vector<LinkAttr> links;
    std::vector<Span> styles;
    scan_page(text, lower, links, styles);

    std::string base = file.final_url;
    std::vector<Replacement> edits;
    for (const auto& link : links) {
      const std::string value = unescape_value(std::string_view(text).substr(link.start, link.end - link.start));
      if (link.tag == "base" && link.attr == "href") {
        // Links after this tag resolve against the new base. In the copy the tag gets the page's
        // own file name, so the relative links written here, and the "#part" links left alone,
        // resolve from the local file.
        base = resolve_url(file.final_url, value);
        edits.push_back({link.start, link.end, escape_html_attr(last_piece(local))});
        continue;
      }
      if (value.empty() || value.front() == '#') continue;
      bool kept = false;
      for (auto prefix : KEPT_PREFIXES) kept = kept || starts_with_ascii_nocase(value, prefix);
      if (kept) continue;
      const std::string absolute = resolve_url(base, value);
      if (!is_http(absolute)) continue;
      const auto hash = absolute.find('#');
      // The fragment is cut off so that "a.html#x" and "a.html#y" share one fetch and one file; it
      // is put back behind the local link.
      const std::string u = absolute.substr(0, hash);
      const std::string fragment = hash == std::string::npos ? std::string() : absolute.substr(hash);

      std::optional<std::string> target;
      if (link.attr == "src") {
        // A frame's document is not fetched as a resource; its address stays absolute.
        if (link.tag != "frame" && link.tag != "iframe") target = offline_map_resource(state_, u);
      } else if (link.tag == "a" || link.tag == "area") {
        target = page_target(u, depth);
      } else if (link.tag == "link") {
        bool resource = false;
        for (auto word : LINK_REL_WORDS) resource = resource || link.rel.find(word) != std::string::npos;
        if (resource) target = offline_map_resource(state_, u);
      }
      // From "ex.org/docs/index.html" to "ex.org/img/a.png" this gives "../img/a.png". Without a
      // target the absolute address is written, since a relative one would point into the copy's
      // folder.
      const std::string new_value = target ? relative_href(local, *target) + fragment : absolute;
      edits.push_back({link.start, link.end, escape_html_attr(new_value)});
    }
    for (const auto& style : styles) {
      const std::string_view block = std::string_view(text).substr(style.start, style.end - style.start);
      std::string rewritten = rewrite_css_urls(block, base, local, mapper());
      // No HTML escaping here, unlike the attributes: entities are not decoded inside a style
      // element.
      if (rewritten != block) edits.push_back({style.start, style.end, std::move(rewritten)});
    }

    // Links and style blocks come from two passes, so their edits are not in page order, which the
    // splicing below needs.
    std::stable_sort(edits.begin(), edits.end(), [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
    std::string out;
    out.reserve(text.size() + 256);
    std::size_t copied = 0;
    for (const auto& edit : edits) {
      if (edit.start < copied) continue;  // overlaps the one before
      out.append(text, copied, edit.start - copied);
      out += edit.text;
      copied = edit.end;
    }
    out.append(text, copied, std::string::npos);
    return out;
  }

  // The start address's login goes with the requests to its own site; the addresses
  // themselves stay without it, since the pages written name them.
  Result<FetchedFile> fetch(std::string_view address) const {
    if (!request_.options_for) return offline_fetch(DownloadOptions{}, address);
    return offline_fetch(request_.options_for(with_login_of(address, request_.start)), address);
  }

  const OfflineRequest& request_;
  OfflineProgress& progress_;
  const std::function<void()>& repaint_;
  std::stop_token stop_;
  const std::string start_host_;
  OfflineState state_;
  OfflineResult result_;
};

// A piece that is empty, a dot name or holds a separator could climb out of the folder.
bool safe_piece(std::string_view piece) {
  // A NUL is rejected because the system call would end the name there and open another file.
  return !piece.empty() && piece != "." && piece != ".." && piece.find_first_of("/\\") == std::string_view::npos &&
         piece.find('\0') == std::string_view::npos;
}

}  // namespace

std::string offline_enqueue_page(OfflineState& state, std::string_view address, std::uint32_t depth) {
  std::string key(address);
  if (auto known = state.local_paths.find(key); known != state.local_paths.end()) return known->second;
  std::string path = offline_local_path(address, true);
  state.local_paths.emplace(key, path);
  // The first address to claim a path is the one fetched; a later one with the same path is
  // recorded but not queued. The key is moved last because the line above still needs it.
  if (state.page_paths.insert(path).second) state.page_queue.emplace_back(std::move(key), depth);
  return path;
}

std::optional<std::string> offline_map_resource(OfflineState& state, std::string_view address) {
  std::string key(address);
  if (auto known = state.local_paths.find(key); known != state.local_paths.end()) return known->second;
  // Pages count towards this limit too, as they share local_paths. Known addresses returned above
  // keep their local links after it is reached.
  if (state.local_paths.size() >= kMaxMapped) return std::nullopt;
  if (offline_path_leaves(key)) {
    state.refused.insert(std::move(key));
    return std::nullopt;
  }
  std::string path = offline_local_path(address, false);
  state.local_paths.emplace(key, path);
  state.resource_queue.push_back(std::move(key));
  return path;
}

Result<FetchedFile> offline_fetch(const DownloadOptions& options, std::string_view address) {
  auto got = http_get_info(address, options, kMaxBody);
  if (!got) return fail(got.error());
  FetchedFile file;
  file.body = std::move(got->body);
  file.final_url = std::move(got->final_url);
  const std::string& type = got->content_type;
  // The substring also matches "application/xhtml+xml". Only when the server names no type does
  // the address decide.
  file.is_html = type.find("html") != std::string::npos || (type.empty() && grabber::is_page_url(file.final_url));
  file.is_css = type.find("text/css") != std::string::npos;
  return file;
}

Status offline_write_file(const std::filesystem::path& folder, std::string_view local_path, std::string_view bytes) {
  std::filesystem::path path = folder;
  for (std::size_t at = 0; at <= local_path.size();) {
    auto slash = local_path.find('/', at);
    if (slash == std::string_view::npos) slash = local_path.size();
    const std::string_view piece = local_path.substr(at, slash - at);
    // The path is checked in full before any folder is created, so a bad one leaves nothing
    // behind. An empty local path fails here as well.
    if (!safe_piece(piece)) return fail(map_io_error(EINVAL));
    path /= std::string(piece);
    at = slash + 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(map_io_error(ec));
  auto file = File::open(path, File::Mode::CreateTruncate);
  if (!file) return fail(map_io_error(file.error()));
  auto data = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (auto st = file->write_all(data); !st) return fail(map_io_error(st.error()));
  // Some write errors show up only at close, so the file counts as written only after it.
  if (auto st = file->close(); !st) return fail(map_io_error(st.error()));
  return {};
}

OfflineOutcome make_offline_copy(const OfflineRequest& request, OfflineProgress& progress,
                                 const std::function<void()>& repaint, std::stop_token stop) {
  return Copier(request, progress, repaint, std::move(stop)).run();
}

void offline_copy_thread(OfflineRequest request, std::shared_ptr<OfflineProgress> progress,
                         std::function<void()> repaint, std::stop_token stop, std::shared_ptr<OfflineSlot> slot) {
  OfflineOutcome outcome = make_offline_copy(request, *progress, repaint, std::move(stop));
  // The outcome goes in before the repaint, so the window woken by it finds the slot filled.
  slot->put(std::move(outcome));
  if (repaint) repaint();
}

}  // namespace kvd::offline

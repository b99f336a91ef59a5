/*
 * Follows an address through master playlists down to a media playlist, collecting subtitles and a
 * separate audio rendition on the way. Each master document is read several times: the parser
 * lists the variants, one scan gathers subtitle tags, and another finds the audio that belongs to
 * the chosen variant. Relative addresses are resolved against the address that answered, so
 * redirects do not break them.
 */
#include "hls/master.h"

#include <algorithm>
#include <set>

#include "adres/resolve.h"
#include "net/fetch.h"

namespace kvd::hls {

namespace {

// Calls f(line) for every trimmed, non-empty line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    auto line = trim_space(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    // One past the end stops the loop after a last line that has no newline.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty()) f(line);
  }
}

const std::string* find(const AttributeMap& m, const char* name) {
  auto it = m.find(name);
  // The pointer leads into the map and is valid only as long as the map lives.
  return it == m.end() ? nullptr : &it->second;
}

bool is(const AttributeMap& m, const char* name, std::string_view value) {
  auto v = find(m, name);
  return v && *v == value;
}

constexpr std::string_view MEDIA_TAG = "#EXT-X-MEDIA:";
constexpr std::string_view STREAM_TAG = "#EXT-X-STREAM-INF:";

}  // namespace

std::vector<std::pair<bool, SubtitleTrack>> parse_media_tag(std::string_view master, std::string_view base) {
  std::vector<std::pair<bool, SubtitleTrack>> out;
  std::size_t address_bytes = 0;
  for_each_line(master, [&](std::string_view line) {
    if (!line.starts_with(MEDIA_TAG)) return;
    auto attrs = parse_attribute_list(line.substr(MEDIA_TAG.size()));
    if (!is(attrs, "TYPE", "SUBTITLES")) return;
    auto uri = find(attrs, "URI");
    if (!uri || uri->empty() || uri->size() > MAX_URI) return;
    SubtitleTrack t;
    if (auto lang = find(attrs, "LANGUAGE")) t.tag = *lang;
    else if (auto name = find(attrs, "NAME")) t.tag = *name;
    t.uri = resolve_url(base, *uri);
    // The sum is taken over resolved addresses, which can be far longer than the lines they come
    // from. It never goes down, so once it passes the bound all later tracks are dropped too.
    address_bytes += t.uri.size();
    if (address_bytes > MAX_ADDRESS_BYTES) return;  // unusable like any other line past the bound
    out.emplace_back(is(attrs, "DEFAULT", "YES"), std::move(t));
  });
  return out;
}

std::vector<SubtitleTrack> choose_subtitles(std::vector<std::pair<bool, SubtitleTrack>> tracks) {
  // Default tracks move to the front and the order is otherwise kept, so they win both the
  // duplicate check and the limit. From en, de (default), en (default) the result is de and the
  // default en.
  std::stable_sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.first && !b.first; });
  std::vector<SubtitleTrack> out;
  std::set<std::string> taken;
  for (auto& [is_default, track] : tracks) {
    if (out.size() == MAX_SUBTITLES) break;
    if (!taken.insert(track.tag).second) continue;
    out.push_back(std::move(track));
  }
  return out;
}

std::optional<std::string> find_audio_rendition(std::string_view master, std::string_view base,
                                                std::string_view variant_url) {
  std::optional<std::optional<std::string>> pending;  // the entry's AUDIO value, when an entry waits
  std::optional<std::string> group;
  bool found = false;
  for_each_line(master, [&](std::string_view line) {
    if (found) return;
    if (line.starts_with(STREAM_TAG)) {
      auto attrs = parse_attribute_list(line.substr(STREAM_TAG.size()));
      auto audio = find(attrs, "AUDIO");
      // Two levels of optional: the outer one says that a stream entry waits for its address line,
      // the inner one is empty when that entry names no audio group.
      pending = audio ? std::optional<std::string>(*audio) : std::nullopt;
      return;
    }
    // Other tags and comments between an entry and its address leave the entry waiting; the first
    // address line uses it up, matching or not.
    if (line.starts_with('#') || !pending) return;
    if (resolve_url(base, line) == variant_url) {
      group = *pending;
      found = true;
    }
    pending.reset();
  });
  if (!found || !group) return std::nullopt;

  int best_rank = 3;
  std::string best;
  for_each_line(master, [&](std::string_view line) {
    if (!line.starts_with(MEDIA_TAG)) return;
    auto attrs = parse_attribute_list(line.substr(MEDIA_TAG.size()));
    if (!is(attrs, "TYPE", "AUDIO") || !is(attrs, "GROUP-ID", *group)) return;
    int rank = is(attrs, "DEFAULT", "YES") ? 0 : is(attrs, "AUTOSELECT", "YES") ? 1 : 2;
    // Lower ranks win and ties stay with the earlier line, so a default entry beats an
    // autoselected one wherever it stands.
    if (rank >= best_rank) return;
    best_rank = rank;
    auto uri = find(attrs, "URI");
    // An entry without an address means that the audio is inside the variant itself. It still
    // takes the rank, so a default entry of this kind yields no separate audio even when a lesser
    // one has an address.
    best = uri && !uri->empty() && uri->size() <= MAX_URI ? resolve_url(base, *uri) : std::string();
  });
  if (best.empty()) return std::nullopt;
  return best;
}

std::size_t choose_variant(const std::vector<Variant>& variants) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < variants.size(); ++i)
    if (variants[i].bandwidth >= variants[best].bandwidth) best = i;
  return best;
}

Result<HlsSource> resolve_hls_playlist(std::string_view url, const DownloadOptions& options,
                                       std::stop_token stop) {
  return resolve_hls(url, options, stop).source;
}

HlsResolution resolve_hls(std::string_view url, const DownloadOptions& options, std::stop_token stop) {
  std::string current(url);
  std::vector<SubtitleTrack> subtitles;
  std::optional<std::string> audio;
  for (int fetched = 0;; ++fetched) {
    const bool master = fetched > 0;
    // Three documents are fetched at most, so two nested masters above a media playlist still
    // work, while masters that point at each other end in an error.
    if (fetched == 3) return {fail_key("err.hls_bad", {"master"}), master};
    auto body = http_get_bytes(current, options_for_address(current, url, options), stop);
    if (!body) return {fail(body.error()), master};
    auto parsed = parse_media_playlist(body->text, body->final_url);
    if (!parsed) return {fail(parsed.error()), master};
    if (auto* media = std::get_if<MediaPlaylist>(&*parsed)) {
      return {HlsSource{std::move(*media), std::move(body->final_url), std::move(subtitles), std::move(audio)}, master};
    }
    const auto& variants = std::get<std::vector<Variant>>(*parsed);
    // The outermost master that offers subtitles wins; a nested one is consulted only while none
    // have been found. The audio follows the same rule.
    if (subtitles.empty()) subtitles = choose_subtitles(parse_media_tag(body->text, body->final_url));
    const Variant& chosen = variants[choose_variant(variants)];
    if (!audio) audio = find_audio_rendition(body->text, body->final_url, chosen.url);
    current = chosen.url;
  }
}

}  // namespace kvd::hls

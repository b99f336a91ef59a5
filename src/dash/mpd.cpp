// The manifest reader. libxml2 checks well-formedness (namespaces and
// duplicated attributes included); network access, DTD loading and entity
// substitution stay off, and a document type declaration is refused outright.
#include "dash/mpd.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cmath>
#include <charconv>
#include <memory>
#include <mutex>

#include "adres/resolve.h"
#include "base/text.h"
#include "dash/segments.h"

namespace kvd::dash {
namespace {

Error bad(std::string what) { return Error::keyed("err.dash_bad", {std::move(what)}); }

std::string_view as_view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_element(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XmlFree {
  void operator()(xmlChar* s) const { xmlFree(s); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// The attribute, else the same attribute of `fallback`, else empty.
std::string inherited(Element own, Element fallback, std::string_view name) {
  if (auto v = attribute(own, name)) return *v;
  if (auto v = attribute(fallback, name)) return *v;
  return {};
}

std::uint64_t read_bandwidth(Element representation) {
  auto text = attribute(representation, "bandwidth");
  if (!text) return 0;
  return hls::parse_decimal_u64(*text).value_or(0);
}

enum class Kind { neither, video, audio };

Kind classify(Element representation, Element set) {
  const std::string type = inherited(representation, set, "mimeType");
  const std::string content = attribute(set, "contentType").value_or("");
  if (content == "video" || type.starts_with("video/")) return Kind::video;
  if (content == "audio" || type.starts_with("audio/")) return Kind::audio;
  const std::string codecs = lower(inherited(representation, set, "codecs"));
  if (codecs.size() < 3) return Kind::neither;
  for (std::string_view p : {"avc", "hvc", "hev", "vp09", "vp9", "av01", "dvh"})
    if (codecs.starts_with(p)) return Kind::video;
  for (std::string_view p : {"mp4a", "opus", "ac-3", "ec-3", "flac", "vorbis"})
    if (codecs.starts_with(p)) return Kind::audio;
  return Kind::neither;
}

struct Candidate {
  Element set = nullptr;
  Element representation = nullptr;
  std::uint64_t bandwidth = 0;
};

bool is_trick_mode(Element set) {
  for (Element p : child_elements(set, "EssentialProperty"))
    if (attribute(p, "schemeIdUri").value_or("").find("trickmode") != std::string::npos) return true;
  return false;
}

std::optional<double> manifest_duration(Element root, Element period) {
  auto text = attribute(period, "duration");
  if (!text) text = attribute(root, "mediaPresentationDuration");
  if (!text) return std::nullopt;
  return parse_duration_text(*text);
}

void xml_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

std::string_view local_name(Element element) { return element ? as_view(element->name) : std::string_view(); }

std::vector<Element> child_elements(Element element, std::string_view name) {
  std::vector<Element> out;
  if (!element) return out;
  for (const xmlNode* n = element->children; n; n = n->next)
    if (is_element(n) && as_view(n->name) == name) out.push_back(n);
  return out;
}

Element child_element(Element element, std::string_view name) {
  if (!element) return nullptr;
  for (const xmlNode* n = element->children; n; n = n->next)
    if (is_element(n) && as_view(n->name) == name) return n;
  return nullptr;
}

std::optional<std::string> attribute(Element element, std::string_view name) {
  if (!element) return std::nullopt;
  for (const xmlAttr* a = element->properties; a; a = a->next) {
    if (as_view(a->name) != name) continue;
    std::unique_ptr<xmlChar, XmlFree> value(xmlNodeListGetString(element->doc, a->children, 1));
    return std::string(as_view(value.get()));
  }
  return std::nullopt;
}

bool parse_iso_duration(std::string_view half, std::span<const DurationUnit> units, double& total) {
  std::string number;
  for (char c : half) {
    if (is_ascii_digit(c) || c == '.') {
      number.push_back(c);
      continue;
    }
    const DurationUnit* unit = nullptr;
    for (const DurationUnit& u : units)
      if (u.letter == c) unit = &u;
    if (!unit || number.empty()) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value) || value < 0)
      return false;
    total += value * unit->seconds;
    number.clear();
  }
  return number.empty();
}

std::optional<double> parse_duration_text(std::string_view text) {
  text = hls::trim_space(text);
  if (text.empty() || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);
  const std::size_t t = text.find('T');
  const std::string_view date = text.substr(0, t);
  const std::string_view time = t == std::string_view::npos ? std::string_view() : text.substr(t + 1);
  double total = 0;
  if (!parse_iso_duration(date, DATE_UNITS, total) || !parse_iso_duration(time, TIME_UNITS, total) ||
      !std::isfinite(total))
    return std::nullopt;
  return total;
}

std::string resolve_base_url(Element element, std::string_view parent) {
  Element base = child_element(element, "BaseURL");
  if (!base || !base->children) return std::string(parent);
  const xmlNode* first = base->children;
  if (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE) return std::string(parent);
  return resolve_url(parent, hls::trim_space(as_view(first->content)));
}

std::string drm_system_name(Element protection) {
  const std::string scheme = lower(attribute(protection, "schemeIdUri").value_or(""));
  if (scheme.find("edef8ba9") != std::string::npos) return "Widevine";
  if (scheme.find("9a04f079") != std::string::npos) return "PlayReady";
  if (scheme.find("94ce86fb") != std::string::npos) return "FairPlay";
  std::string value = attribute(protection, "value").value_or("");
  return value.empty() ? "DRM" : value;
}

Result<DashManifest> parse_mpd(std::string_view text, std::string_view base) {
  xml_init_once();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail(bad("xml"));
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return fail(bad("xml"));
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()),
                                                         nullptr, "UTF-8",
                                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed || doc->intSubset || doc->extSubset)
    return fail(bad("xml"));
  for (const xmlNode* n = doc->children; n; n = n->next)
    if (n->type == XML_DTD_NODE || n->type == XML_DOCUMENT_TYPE_NODE) return fail(bad("xml"));

  Element root = xmlDocGetRootElement(doc.get());
  if (!root || local_name(root) != "MPD") return fail(bad("MPD"));
  if (attribute(root, "type") == "dynamic") return fail(Error::keyed("err.hls_live", {}));
  const std::vector<Element> periods = child_elements(root, "Period");
  if (periods.empty()) return fail(bad("Period"));
  if (periods.size() > 1) return fail(bad("multi-period"));
  Element period = periods.front();
  const std::optional<double> duration = manifest_duration(root, period);

  const std::string root_base = resolve_base_url(root, base);
  const std::string period_base = resolve_base_url(period, root_base);

  DashManifest out;
  Candidate video, audio;
  for (Element set : child_elements(period, "AdaptationSet")) {
    const std::vector<Element> representations = child_elements(set, "Representation");
    Element vtt = nullptr;
    for (Element r : representations)
      if (lower(inherited(r, set, "mimeType")) == "text/vtt") {
        vtt = r;
        break;
      }
    if (vtt) {
      std::string lang = attribute(set, "lang").value_or(attribute(vtt, "lang").value_or(""));
      bool dropped = out.subtitles.size() >= MAX_SUBTITLES || child_element(set, "ContentProtection");
      for (const DashSubtitle& s : out.subtitles) dropped = dropped || s.lang == lang;
      if (dropped) continue;
      const std::string set_base = resolve_base_url(set, period_base);
      auto list = segment_list({vtt, set, period}, resolve_base_url(vtt, set_base), duration);
      if (list) out.subtitles.push_back({std::move(lang), std::move(*list)});
      continue;
    }
    if (is_trick_mode(set)) continue;
    for (Element r : representations) {
      const Kind kind = classify(r, set);
      if (kind == Kind::neither) continue;
      Candidate& c = kind == Kind::video ? video : audio;
      const std::uint64_t bandwidth = read_bandwidth(r);
      if (!c.representation || bandwidth > c.bandwidth) c = {set, r, bandwidth};
    }
  }

  for (Candidate* c : {&video, &audio}) {
    if (!c->representation) continue;
    Element protection = child_element(c->representation, "ContentProtection");
    if (!protection) protection = child_element(c->set, "ContentProtection");
    if (protection) return fail(Error::keyed("err.dash_drm", {drm_system_name(protection)}));
    const std::string set_base = resolve_base_url(c->set, period_base);
    auto list = segment_list({c->representation, c->set, period}, resolve_base_url(c->representation, set_base),
                             duration);
    if (!list) return fail(list.error());
    DashTrack track{std::move(*list), lower(inherited(c->representation, c->set, "mimeType")),
                    inherited(c->representation, c->set, "codecs"), c->bandwidth, c == &audio};
    (c == &audio ? out.audio : out.video) = std::move(track);
  }
  if (!out.video && !out.audio) return fail(bad("0"));
  return out;
}

}  // namespace kvd::dash

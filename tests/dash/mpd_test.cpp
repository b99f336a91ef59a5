// Manifest reading and segment addressing, from hand-written manifests.
#include <gtest/gtest.h>

#include <cmath>

#include "dash/download.h"
#include "dash/mpd.h"
#include "dash/segments.h"

namespace kvd::dash {
namespace {

const std::string BASE = "http://h.test/v/m.mpd";

// "key:arg" of a failure, "" for success.
template <class T>
std::string failure(const Result<T>& r) {
  // Only the first argument is kept, which is enough to tell the refusals apart:
  // "err.dash_bad:xml" with one, "err.hls_live" without.
  if (r) return "";
  return std::string(r.error().key()) + (r.error().args().empty() ? "" : ":" + r.error().args()[0]);
}

// A period around adaptation sets; the root gets `root_attrs`.
std::string mpd(const std::string& sets, const std::string& root_attrs = "") {
  // The XML declaration is exactly 21 characters long; the doctype case below cuts it off with
  // substr(21), so a change here has to be followed there.
  return "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + root_attrs +
         " mediaPresentationDuration=\"PT4S\"><Period>" + sets + "</Period></MPD>";
}
// Carries no address and no segment information, so it stands for one whole file at the base
// address and parses without further help.
const std::string VIDEO = "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"100\"/></AdaptationSet>";

std::vector<std::string> urls(const hls::MediaPlaylist& p) {
  std::vector<std::string> out;
  for (const auto& s : p.segments) out.push_back(s.url);
  return out;
}

// Nested entities that would grow to gigabytes when expanded.
std::string lol() {
  // Entity `a` holds 64 bytes, and each of the ten entities from `b` to `k` repeats the one before
  // it ten times: 64 * 10^10 bytes, or 640 GB, from a text of less than a kilobyte.
  std::string s = "<!DOCTYPE MPD [<!ENTITY a \"" + std::string(64, 'a') + "\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    s += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) s += std::string("&") + static_cast<char>(c - 1) + ";";
    s += "\">";
  }
  // `k` is used in an attribute and in text, so expansion in either place would be noticed.
  return s + "]><MPD a=\"&k;\">&k;<Period/></MPD>";
}

// Each row pairs a manifest with the exact key and argument of its refusal, so a manifest refused
// for another reason fails too.
TEST(DashManifest, RefusesWhatItCannotDownload) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // In the doctype case the XML declaration is cut off, because it may stand only at the very
  // start of a document; left behind the DOCTYPE it would make the text malformed and hide what is
  // tested. That entity is harmless, so the DOCTYPE alone is enough for a refusal. A second period
  // is refused even when empty, and a manifest left with no video or audio track reports "0".
  const std::vector<Case> cases = {
      {"not xml", "<MPD><Period></MPD>", "err.dash_bad:xml"},
      {"doctype", "<!DOCTYPE MPD [<!ENTITY a \"b\">]>" + mpd(VIDEO).substr(21), "err.dash_bad:xml"},
      {"entity amplification", lol(), "err.dash_bad:xml"},
      {"undeclared prefix", "<MPD><x:Period/></MPD>", "err.dash_bad:xml"},
      {"duplicated attribute", "<MPD type=\"static\" type=\"static\"><Period/></MPD>", "err.dash_bad:xml"},
      {"root name case", "<mpd><Period/></mpd>", "err.dash_bad:MPD"},
      {"dynamic", mpd(VIDEO, "type=\"dynamic\""), "err.hls_live"},
      {"no period", "<MPD/>", "err.dash_bad:Period"},
      {"two periods, one empty", "<MPD><Period>" + VIDEO + "</Period><Period/></MPD>", "err.dash_bad:multi-period"},
      {"only subtitles and trick modes",
       mpd("<AdaptationSet mimeType=\"text/vtt\"><Representation/></AdaptationSet>"
           "<AdaptationSet mimeType=\"video/mp4\"><EssentialProperty schemeIdUri=\"http://dashif.org/guidelines/"
           "trickmode\"/><Representation/></AdaptationSet>"),
       "err.dash_bad:0"},
      {"widevine on the chosen set",
       mpd("<AdaptationSet mimeType=\"video/mp4\"><ContentProtection schemeIdUri=\"urn:uuid:EDEF8BA9-79D6\"/>"
           "<Representation/></AdaptationSet>"),
       "err.dash_drm:Widevine"},
      {"protection named by value",
       mpd("<AdaptationSet mimeType=\"audio/mp4\"><Representation><ContentProtection schemeIdUri=\"urn:x\" "
           "value=\"cenc\"/></Representation></AdaptationSet>"),
       "err.dash_drm:cenc"},
      {"protection without a name",
       mpd("<AdaptationSet mimeType=\"audio/mp4\"><Representation><ContentProtection/></Representation>"
           "</AdaptationSet>"),
       "err.dash_drm:DRM"},
      {"chosen track's segments fail",
       mpd("<AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate duration=\"1\"/><Representation/>"
           "</AdaptationSet>"),
       "err.dash_bad:media"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(parse_mpd(c.text, BASE)), c.want);
  }
}

// The other side of the refusals: a namespace prefix is no obstacle, and the type is compared with
// its case, so "Dynamic" is not taken for a live manifest while "dynamic" is.
TEST(DashManifest, AcceptsPrefixesCapitalDynamicAndUnprotectedLosers) {
  const std::vector<std::string> ok = {
      "<d:MPD xmlns:d=\"urn:mpeg:dash:schema:mpd:2011\"><d:Period>" + VIDEO + "</d:Period></d:MPD>",
      mpd(VIDEO, "type=\"Dynamic\""),
      mpd(VIDEO, "type=\"static\""),
      // The protected set loses on bandwidth and is never looked at.
      mpd(VIDEO + "<AdaptationSet mimeType=\"video/mp4\"><ContentProtection/><Representation bandwidth=\"50\"/>"
                  "</AdaptationSet>"),
  };
  for (const auto& text : ok) {
    // These rows have no names, so the manifest itself tells which one failed.
    SCOPED_TRACE(text);
    auto m = parse_mpd(text, BASE);
    ASSERT_TRUE(m) << m.error().fmt();
    EXPECT_TRUE(m->video);
  }
}

TEST(DashManifest, Durations) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // M means a month of 30 days before the T and a minute after it: P1M is 30 * 86400 = 2592000,
  // PT1M is 60. A year counts 365 days. Parts may come in any order and repeat, and they add up:
  // PT30S1H is 3630, P1D1D is 172800. White space around the text is ignored. Lower case, a
  // missing P, a number without a unit, a unit without a number and hours before the T give no
  // value.
  const std::vector<Case> cases = {
      {"PT1H2M3.5S", 3723.5}, {"P1DT12H", 129600}, {"P1M", 2592000}, {"PT1M", 60},     {"P1Y", 31536000},
      {"P1W2D", 777600},      {"P", 0},            {"PT", 0},        {" PT30S1H\n", 3630}, {"P1D1D", 172800},
      {"pt1h", {}},           {"1H", {}},          {"PT1.5.2S", {}}, {"PT5", {}},      {"P1H", {}},
      {"", {}},               {"PTS", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares optionals, so an unreadable text and a duration of zero are different results: "P"
    // gives 0, "PTS" nothing.
    EXPECT_EQ(parse_duration_text(c.text), c.seconds);
  }
}

// The duration reaches the playlist through a numbered template.
double period_duration(const std::string& period_attrs, const std::string& root_duration) {
  // With duration="1" and no timescale each segment lasts one second, so the number of segments is
  // the duration in whole seconds.
  const std::string text = "<MPD mediaPresentationDuration=\"" + root_duration + "\"><Period " + period_attrs +
                           "><AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate media=\"$Number$\" "
                           "duration=\"1\"/><Representation/></AdaptationSet></Period></MPD>";
  auto m = parse_mpd(text, BASE);
  // No segment count can be -1, so a failed parse is never mistaken for a short period.
  if (!m) return -1;
  return static_cast<double>(m->video->playlist.segments.size());
}

// The root's duration stands in for a missing attribute, not for an unreadable one: "abc" must not
// yield the nine segments of PT9S.
TEST(DashManifest, PeriodDurationDoesNotFallBackWhenInvalid) {
  EXPECT_EQ(period_duration("duration=\"PT3S\"", "PT9S"), 3);
  EXPECT_EQ(period_duration("", "PT9S"), 9);
  EXPECT_EQ(period_duration("duration=\"abc\"", "PT9S"), -1);  // no duration: a numbered template fails
}

// Covers which representation wins, and whether a set counts as video, audio or subtitle when its
// hints are missing or disagree.
TEST(DashManifest, ChoosesTracksByBandwidthInDocumentOrder) {
  struct Case {
    const char* name;
    std::string sets;
    std::string video_id, audio_id;
  };
  // The id goes into the BaseURL and not into an id attribute, because the check below reads the
  // winner from its address.
  auto rep = [](std::string id, std::string attrs) {
    return "<Representation " + attrs + "><BaseURL>" + id + "</BaseURL></Representation>";
  };
  auto set = [](std::string attrs, std::string reps) { return "<AdaptationSet " + attrs + ">" + reps + "</AdaptationSet>"; };
  // In the plus sign case " 900000" would beat "+800000" if it were read, and "8e5" would tie with
  // it and win by standing earlier; so "c" shows that neither counts. In the codecs case
  // "mp4a.40.2,avc1.4d401f" is audio although a video codec follows, and the upper-case AVC1 is
  // still known as video. In the last case one text/vtt representation takes the video beside it
  // out of the choice.
  const std::vector<Case> cases = {
      {"tie keeps the earlier set",
       set("mimeType=\"video/mp4\"", rep("a", "bandwidth=\"5\"")) + set("mimeType=\"video/mp4\"", rep("b", "bandwidth=\"5\"")),
       "a", ""},
      {"greater by one wins",
       set("mimeType=\"video/mp4\"", rep("a", "bandwidth=\"5\"") + rep("b", "bandwidth=\"6\"")), "b", ""},
      {"plus sign reads, space and exponent do not",
       set("mimeType=\"video/mp4\"", rep("a", "bandwidth=\" 900000\"") + rep("b", "bandwidth=\"8e5\"") +
                                         rep("c", "bandwidth=\"+800000\"") + rep("d", "bandwidth=\"-1\"")),
       "c", ""},
      {"codecs decide without types",
       set("", rep("v", "codecs=\"AVC1.64001F\"") + rep("a", "codecs=\"mp4a.40.2,avc1.4d401f\"") + rep("n", "codecs=\"ac\"")),
       "v", "a"},
      {"type text before the audio content type",
       set("contentType=\"audio\"", rep("v", "mimeType=\"video/mp4\"")), "v", ""},
      {"video content type before an audio type",
       set("contentType=\"video\"", rep("v", "mimeType=\"audio/mp4\"")), "v", ""},
      {"a vtt representation makes the whole set a subtitle",
       set("", rep("t", "mimeType=\"TEXT/VTT\"") + rep("v", "mimeType=\"video/mp4\"")) +
           set("mimeType=\"audio/mp4\"", rep("a", "")),
       "", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_mpd(mpd(c.sets), BASE);
    ASSERT_TRUE(m) << m.error().fmt();
    // Each representation is a whole file named by its BaseURL, so its address tells which one won.
    auto chosen = [](const std::optional<DashTrack>& t) {
      // A missing track gives an empty string, which matches an empty id in the table. at(0)
      // throws on an empty playlist instead of reading past its end.
      return t ? t->playlist.segments.at(0).url.substr(std::string("http://h.test/v/").size()) : std::string();
    };
    EXPECT_EQ(chosen(m->video), c.video_id);
    EXPECT_EQ(chosen(m->audio), c.audio_id);
    // The flag has to agree with the place the track was put in; a missing track passes.
    EXPECT_TRUE(!m->video || !m->video->is_audio);
    EXPECT_TRUE(!m->audio || m->audio->is_audio);
  }
}

TEST(DashManifest, ChosenRepresentationIsTheOneNamed) {
  // Each representation names its own file, so the chosen one shows in the segment address.
  auto rep = [](std::string id, std::string bw) {
    return "<Representation bandwidth=\"" + bw + "\"><BaseURL>" + id + ".mp4</BaseURL></Representation>";
  };
  // "c" wins with 8 against 5 and 5. If the exponent in "8e9" were read, "d" would win.
  const std::string sets = "<AdaptationSet mimeType=\"video/mp4\">" + rep("a", "5") + "</AdaptationSet>" +
                           "<AdaptationSet mimeType=\"video/mp4\">" + rep("b", "5") + rep("c", "+8") + rep("d", "8e9") +
                           "</AdaptationSet>";
  auto m = parse_mpd(mpd(sets), BASE);
  ASSERT_TRUE(m);
  EXPECT_EQ(urls(m->video->playlist), std::vector<std::string>{"http://h.test/v/c.mp4"});
  // The plus sign is gone: the field holds the number that was compared.
  EXPECT_EQ(m->video->bandwidth, 8u);
}

TEST(DashManifest, TrackFieldsAndBaseUrlChain) {
  // The absolute address at the root replaces that of the manifest, and each level below adds its
  // part: root/, p/, s/, r.mp4. The white space around the last one is trimmed. No duration is
  // given, and a whole file does not need one.
  const std::string text =
      "<MPD><BaseURL>http://cdn.test/root/</BaseURL><Period><BaseURL>p/</BaseURL>"
      "<AdaptationSet mimeType=\"Video/MP4\" codecs=\"avc1.64001F\"><BaseURL>s/</BaseURL>"
      "<Representation bandwidth=\"80000\"><BaseURL> r.mp4 </BaseURL></Representation></AdaptationSet>"
      "<AdaptationSet mimeType=\"audio/mp4\"><BaseURL><!-- none --></BaseURL>"
      "<Representation codecs=\"mp4a.40.2\"><BaseURL></BaseURL></Representation></AdaptationSet>"
      "</Period></MPD>";
  auto m = parse_mpd(text, BASE);
  ASSERT_TRUE(m) << m.error().fmt();
  EXPECT_EQ(urls(m->video->playlist), std::vector<std::string>{"http://cdn.test/root/p/s/r.mp4"});
  // The type is turned to lower case, while the codecs keep their spelling. Both come from the set
  // here, since the representation has neither.
  EXPECT_EQ(m->video->mime_type, "video/mp4");
  EXPECT_EQ(m->video->codecs, "avc1.64001F");
  EXPECT_EQ(m->video->bandwidth, 80000u);
  EXPECT_TRUE(m->video->playlist.ended);
  // Empty or comment-only BaseURL elements keep the parent's address.
  EXPECT_EQ(urls(m->audio->playlist), std::vector<std::string>{"http://cdn.test/root/p/"});
  EXPECT_EQ(m->audio->codecs, "mp4a.40.2");
}

TEST(DashManifest, SubtitleSets) {
  auto sub = [](std::string attrs, std::string extra = "") {
    return "<AdaptationSet mimeType=\"text/vtt\" " + attrs + ">" + extra +
           "<Representation><BaseURL>s.vtt</BaseURL></Representation></AdaptationSet>";
  };
  // The second set without a language is a duplicate and is dropped, and so is the protected
  // German one.
  std::string sets = VIDEO + sub("") + sub("") + sub("lang=\"en\"") + sub("lang=\"de\"", "<ContentProtection/>") +
                     sub("lang=\"fr\"", "<SegmentTemplate duration=\"1\"/>");  // no media: dropped silently
  // Thirteen more languages, l0 to l12, bring the usable sets to 15. The limit keeps the first
  // twelve in document order: "", "en" and l0 to l9. The excess is dropped without an error.
  for (int i = 0; i < 13; ++i) sets += sub("lang=\"l" + std::to_string(i) + "\"");
  auto m = parse_mpd(mpd(sets), BASE);
  ASSERT_TRUE(m) << m.error().fmt();
  ASSERT_EQ(m->subtitles.size(), MAX_SUBTITLES);
  EXPECT_EQ(m->subtitles[0].lang, "");
  EXPECT_EQ(m->subtitles[1].lang, "en");
  EXPECT_EQ(m->subtitles[2].lang, "l0");
  EXPECT_EQ(m->subtitles.back().lang, "l9");
  EXPECT_EQ(urls(m->subtitles[0].playlist), std::vector<std::string>{"http://h.test/v/s.vtt"});
}

// ---- segment addressing ----

// The playlist of the only video representation of `set_body` (inside an AdaptationSet).
Result<hls::MediaPlaylist> video_list(const std::string& set_body, const std::string& duration = "PT10S",
                                      const std::string& period_body = "") {
  // An empty `duration` leaves the attribute out altogether, which is not the same as an attribute
  // that cannot be read.
  const std::string text = "<MPD" + (duration.empty() ? "" : " mediaPresentationDuration=\"" + duration + "\"") +
                           "><Period>" + period_body + "<AdaptationSet mimeType=\"video/mp4\">" + set_body +
                           "</AdaptationSet></Period></MPD>";
  auto m = parse_mpd(text, "http://h.test/a/m.mpd");
  // The error has to be wrapped again, because the two Result types differ.
  if (!m) return fail(m.error());
  return m->video->playlist;
}

// First one template checked in full, then a table of numbers and refusals.
TEST(DashSegments, NumberedTemplates) {
  // A segment lasts 4000 / 1000 = 4 seconds, and 10 / 4 = 2.5 is rounded up to three segments.
  // Numbering starts at 1 when startNumber is missing.
  auto p = video_list(
      "<SegmentTemplate media=\"seg-$Number%05d$.m4s\" initialization=\"init-$RepresentationID$.mp4\" "
      "timescale=\"1000\" duration=\"4000\"/><Representation id=\"hd\"/>");
  ASSERT_TRUE(p) << p.error().fmt();
  ASSERT_TRUE(p->map);
  EXPECT_EQ(p->map->url, "http://h.test/a/init-hd.mp4");
  EXPECT_EQ(urls(*p), (std::vector<std::string>{"http://h.test/a/seg-00001.m4s", "http://h.test/a/seg-00002.m4s",
                                                "http://h.test/a/seg-00003.m4s"}));
  // For a numbered template the sequence is the number in the address, not the place in the list.
  EXPECT_EQ(p->segments[2].sequence, 3u);
  // The playlist keeps the 10 seconds of the manifest, not the 3 * 4 = 12 that the segments add up
  // to.
  EXPECT_EQ(p->duration, 10);

  struct Case {
    const char* name;
    std::string body, duration;
    std::vector<std::uint64_t> numbers;
    std::string error;
  };
  const std::string rep = "<Representation/>";
  // An endNumber makes a duration unnecessary: 3 to 5 gives three segments. Attributes are
  // inherited one by one: the representation replaces `media`, and the set's 5000 / 1000 = 5
  // seconds remain, so 10 seconds make two segments. 200001 segments are one more than allowed. A
  // start at 2^64 - 1 leaves no number for the second segment of PT2S and is refused instead of
  // wrapping to 0.
  const std::vector<Case> cases = {
      {"start at zero", "<SegmentTemplate media=\"$Number$\" startNumber=\"0\" duration=\"4\"/>" + rep, "PT10S", {0, 1, 2}, ""},
      {"end number without duration", "<SegmentTemplate media=\"$Number$\" startNumber=\"3\" endNumber=\"5\" duration=\"4\"/>" + rep, "", {3, 4, 5}, ""},
      {"end number below start", "<SegmentTemplate media=\"$Number$\" startNumber=\"3\" endNumber=\"2\" duration=\"4\"/>" + rep, "", {}, "err.dash_bad:endNumber"},
      {"no duration anywhere", "<SegmentTemplate media=\"$Number$\" duration=\"4\"/>" + rep, "", {}, "err.dash_bad:duration"},
      {"zero duration", "<SegmentTemplate media=\"$Number$\" duration=\"0\"/>" + rep, "PT10S", {}, "err.dash_bad:duration"},
      {"representation overrides only what it carries",
       "<SegmentTemplate timescale=\"1000\" duration=\"5000\" media=\"x\"/><Representation><SegmentTemplate media=\"$Number$\"/></Representation>",
       "PT10S", {1, 2}, ""},
      {"bad timescale", "<SegmentTemplate media=\"$Number$\" timescale=\"x\" duration=\"4\"/>" + rep, "PT10S", {}, "err.dash_bad:timescale"},
      {"too many", "<SegmentTemplate media=\"$Number$\" startNumber=\"1\" endNumber=\"200001\" duration=\"1\"/>" + rep, "", {}, "err.dash_bad:size"},
      {"start number overflow", "<SegmentTemplate media=\"$Number$\" startNumber=\"18446744073709551615\" duration=\"1\"/>" + rep, "PT2S", {}, "err.dash_bad:startNumber"},
      {"count of zero", "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + rep, "PT0S", {}, "err.dash_bad:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = video_list(c.body, c.duration);
    EXPECT_EQ(failure(r), c.error);
    // A refusal was compared above and has no playlist to look at.
    if (!r) continue;
    std::vector<std::uint64_t> numbers;
    for (const auto& s : r->segments) {
      // `media` is just "$Number$" in the rows that succeed, so the address must end in the same
      // number as the sequence.
      numbers.push_back(s.sequence);
      EXPECT_EQ(s.url, "http://h.test/a/" + std::to_string(s.sequence));
    }
    EXPECT_EQ(numbers, c.numbers);
  }
}

// Covers how S elements turn into start times, how an open repeat finds its end, and which
// duration the playlist gets.
TEST(DashSegments, Timelines) {
  struct Case {
    const char* name;
    std::string timeline, template_attrs, duration;
    std::vector<std::string> times;
    double playlist_duration;
    std::string error;
  };
  // r counts the further repeats: d=2000 with r=2 gives 0, 2000 and 4000, and the next S without a
  // t starts at 6000. An open repeat runs while the start lies before the next t, so 5000 is still
  // included before 5500. The duration is the longer of the timeline and the period: three times 4
  // seconds give 12 against PT10S, two times give 8 and the period's 10 stays. With an offset of
  // 500 the end at 2500 counts as 2 seconds.
  const std::vector<Case> cases = {
      {"repeat then implicit time", "<S t=\"0\" d=\"2000\" r=\"2\"/><S d=\"1000\"/>", "", "PT5S",
       {"0", "2000", "4000", "6000"}, 7, ""},
      {"open repeat up to the next t", "<S t=\"0\" d=\"1000\" r=\"-1\"/><S t=\"5500\" d=\"500\"/>", "", "PT1S",
       {"0", "1000", "2000", "3000", "4000", "5000", "5500"}, 6, ""},
      {"open repeat to the end", "<S t=\"0\" d=\"1000\" r=\"-1\"/>", "", "PT10S",
       {"0", "1000", "2000", "3000", "4000", "5000", "6000", "7000", "8000", "9000"}, 10, ""},
      {"open repeat without an end", "<S t=\"0\" d=\"1000\" r=\"-1\"/>", "", "", {}, 0, "err.dash_bad:S@r"},
      {"starts at the offset", "<S d=\"1000\" r=\"1\"/>", "presentationTimeOffset=\"500\"", "PT1S", {"500", "1500"}, 2, ""},
      {"longer than the period", "<S d=\"4000\" r=\"2\"/>", "", "PT10S", {"0", "4000", "8000"}, 12, ""},
      {"shorter than the period", "<S d=\"4000\" r=\"1\"/>", "", "PT10S", {"0", "4000"}, 10, ""},
      {"zero d", "<S d=\"0\"/>", "", "PT1S", {}, 0, "err.dash_bad:S@d"},
      {"missing d", "<S t=\"0\"/>", "", "PT1S", {}, 0, "err.dash_bad:S@d"},
      {"negative t", "<S t=\"-5\" d=\"1\"/>", "", "PT1S", {}, 0, "err.dash_bad:S@t"},
      {"bad r", "<S d=\"1\" r=\"x\"/>", "", "PT1S", {}, 0, "err.dash_bad:S@r"},
      {"time overflow", "<S t=\"18446744073709551615\" d=\"1\"/>", "", "PT1S", {}, 0, "err.dash_bad:S@t"},
      {"empty timeline", "", "", "PT1S", {}, 0, "err.dash_bad:0"},
      {"too many", "<S d=\"1\" r=\"200000\"/>", "", "PT1S", {}, 0, "err.dash_bad:size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a timescale of 1000 the times are milliseconds, and "$Time$" as the whole template
    // makes the address end in the start time.
    auto r = video_list("<SegmentTemplate media=\"$Time$\" timescale=\"1000\" " + c.template_attrs +
                            "><SegmentTimeline>" + c.timeline + "</SegmentTimeline></SegmentTemplate><Representation/>",
                        c.duration);
    EXPECT_EQ(failure(r), c.error);
    if (!r) continue;
    std::vector<std::string> times;
    for (std::size_t i = 0; i < r->segments.size(); ++i) {
      times.push_back(r->segments[i].url.substr(std::string("http://h.test/a/").size()));
      // With a timeline the sequence counts from 1 and does not follow the times.
      EXPECT_EQ(r->segments[i].sequence, i + 1);
    }
    EXPECT_EQ(times, c.times);
    EXPECT_DOUBLE_EQ(r->duration, c.playlist_duration);
  }
}

// Checks the expansion by itself, without a manifest around it.
TEST(DashSegments, TemplateExpansion) {
  struct Case {
    const char* text;
    std::string want;  // "!" for a failure
  };
  // A width pads with zeros even when written without one: "%5d" gives 00007. Widths are capped at
  // 32 characters, so "%040d" yields 31 zeros and the 7. Names must match in case, the
  // representation's id takes no format, and an unclosed "$" is an error rather than plain text.
  const std::vector<Case> cases = {
      {"a$$b", "a$b"},
      {"$RepresentationID$-$Number$-$Time$-$Bandwidth$", "hd-7-9000-512"},
      {"$Number%05d$", "00007"},
      {"$Number%5d$", "00007"},
      {"$Number%0d$", "7"},
      {"$Number%d$", "7"},
      {"$Bandwidth%d$", "512"},
      {"$Number%040d$", std::string(31, '0') + "7"},
      {"$Number%01d$", "7"},
      {"$Number", "!"},
      {"$SubNumber$", "!"},
      {"$number$", "!"},
      {"$RepresentationID%02d$", "!"},
      {"$Time%x$", "!"},
      {"$Number%-3d$", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = expand_segment_template(c.text, "hd", 512, 7, 9000);
    // "!" marks a row that must fail. In the other rows value_or turns an unexpected failure into
    // "!", which then differs from the wanted text.
    if (c.want == "!") EXPECT_EQ(failure(r), "err.dash_bad:template");
    else EXPECT_EQ(r.value_or("!"), c.want);
  }
}

TEST(DashSegments, ExplicitListsAndWholeFiles) {
  // Byte ranges on the base address, an unreadable init range.
  auto p = video_list(
      "<Representation><BaseURL>f.mp4</BaseURL><SegmentList><Initialization range=\"abc\"/>"
      "<SegmentURL mediaRange=\"0-499\"/><SegmentURL mediaRange=\" 500 - 999 \" media=\"g.mp4\"/></SegmentList>"
      "</Representation>");
  ASSERT_TRUE(p) << p.error().fmt();
  ASSERT_TRUE(p->map);
  // An Initialization without a sourceURL uses the base address. Its unreadable range is dropped
  // and the whole file is meant, whereas a bad mediaRange further down is an error.
  EXPECT_EQ(p->map->url, "http://h.test/a/f.mp4");
  EXPECT_FALSE(p->map->range);
  ASSERT_EQ(p->segments.size(), 2u);
  EXPECT_EQ(p->segments[0].url, "http://h.test/a/f.mp4");
  // Both ends are included, so 0-499 is 500 bytes and the next range starts at 500.
  EXPECT_EQ(p->segments[0].range, (hls::ByteRange{0, 499}));
  EXPECT_EQ(p->segments[1].url, "http://h.test/a/g.mp4");
  EXPECT_EQ(p->segments[1].range, (hls::ByteRange{500, 999}));
  // In an explicit list the second segment has sequence 1; in the templates above it has 2.
  EXPECT_EQ(p->segments[1].sequence, 1u);

  // HTTP knows the open forms "500-" and "-500", but a segment needs both ends, and the last must
  // not lie before the first.
  for (const char* range : {"500-", "-500", "9-3"}) {
    SCOPED_TRACE(range);
    EXPECT_EQ(failure(video_list(std::string("<Representation><SegmentList><SegmentURL mediaRange=\"") + range +
                                 "\"/></SegmentList></Representation>")),
              "err.dash_bad:mediaRange");
  }

  // The set's list serves a representation whose own list has only the initialisation.
  p = video_list(
      "<SegmentList><SegmentURL media=\"s1\"/></SegmentList><Representation><SegmentList>"
      "<Initialization sourceURL=\"i.mp4\" range=\"0-9\"/></SegmentList></Representation>");
  ASSERT_TRUE(p) << p.error().fmt();
  // The parts of a list are inherited separately: the segments come from the set, the
  // initialisation from the representation.
  EXPECT_EQ(urls(*p), std::vector<std::string>{"http://h.test/a/s1"});
  EXPECT_EQ(p->map->url, "http://h.test/a/i.mp4");
  EXPECT_EQ(p->map->range, (hls::ByteRange{0, 9}));

  std::string many = "<Representation><SegmentList>";
  // The loop includes 200000 and so writes 200001 entries, one above the limit.
  for (int i = 0; i <= 200000; ++i) many += "<SegmentURL/>";
  EXPECT_EQ(failure(video_list(many + "</SegmentList></Representation>")), "err.dash_bad:size");

  // A SegmentBase is no list: one whole-file segment.
  p = video_list("<Representation><BaseURL>w.mp4</BaseURL><SegmentBase indexRange=\"0-99\"/></Representation>");
  ASSERT_TRUE(p) << p.error().fmt();
  // The indexRange does not become a range of the segment, and there is no initialisation to
  // fetch: the file is taken as a whole.
  EXPECT_FALSE(p->map);
  ASSERT_EQ(p->segments.size(), 1u);
  EXPECT_EQ(p->segments[0].url, "http://h.test/a/w.mp4");
  EXPECT_FALSE(p->segments[0].range);
}

// Every segment keeps its own address: a long base address or template under a
// large count must be refused, not grow a small manifest into gigabytes.
TEST(DashSegments, AddressesOfAllSegmentsAreBounded) {
  // This base is 1015 characters long, so 200000 addresses built on it come to more than 200 MB.
  const std::string base = "<BaseURL>http://h.test/" + std::string(1000, 'b') + "/</BaseURL>";
  // Numbering from 1 to 200000 gives the largest count allowed, so a refusal with this template
  // can only come from the length of the addresses.
  const std::string numbered = "<SegmentTemplate media=\"$Number$\" endNumber=\"200000\" duration=\"1\"/>";
  std::string list = "<SegmentList>";
  // 70000 entries are far below the limit on the count, yet with the long base they need 70000 *
  // 1015 bytes, about 71 MB.
  for (int i = 0; i < 70000; ++i) list += "<SegmentURL/>";
  list += "</SegmentList>";
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"long base, numbered", "<Representation>" + base + numbered + "</Representation>", "err.dash_bad:size"},
      {"long base, timeline",
       "<Representation>" + base + "<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"199999\"/>"
       "</SegmentTimeline></SegmentTemplate></Representation>",
       "err.dash_bad:size"},
      {"long template",
       "<Representation><SegmentTemplate media=\"" + std::string(1000, 't') +
           "$Number$\" endNumber=\"200000\" duration=\"1\"/></Representation>",
       "err.dash_bad:size"},
      {"long base, list", "<Representation>" + base + list + "</Representation>", "err.dash_bad:size"},
      {"short addresses, full count", "<Representation>" + numbered + "</Representation>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = video_list(c.body);
    EXPECT_EQ(failure(r), c.error);
    if (r) {
      // The counterpart of the refusals: the same count with addresses of at most 22 characters,
      // some 4.4 MB in all, must pass whole.
      EXPECT_EQ(r->segments.size(), 200000u);
    }
  }
}

TEST(DashNaming, OutputNames) {
  auto with = [](std::optional<std::string> video, std::optional<std::string> audio) {
    DashManifest m;
    // The fields are filled by position: the type is the second and the audio flag the last, so a
    // new field in DashTrack has to be added here as well.
    if (video) m.video = DashTrack{{}, *video, "", 0, false};
    if (audio) m.audio = DashTrack{{}, *audio, "", 0, true};
    return m;
  };
  struct Case {
    std::string proposed;
    DashManifest manifest;
    std::string want;
  };
  // The video's type decides the extension, even beside audio of another kind; audio alone gives
  // m4a for MP4. An unknown or missing type falls back to mp4. Only the last suffix is replaced,
  // so a.b.mpd keeps "a.b", a name without a suffix just gets one, and a bare ".mpd" becomes
  // "video".
  const std::vector<Case> cases = {
      {"clip.mpd", with("video/webm", "audio/webm"), "clip.webm"},
      {"clip.mpd", with({}, "audio/mp4"), "clip.m4a"},
      {"clip.mpd", with("video/mp2t", {}), "clip.ts"},
      {"clip.mpd", with("video/mp4", "audio/webm"), "clip.mp4"},
      {".mpd", with("video/mp4", {}), "video.mp4"},
      {"a.b.mpd", with({}, {}), "a.b.mp4"},
      {"noext", with("", {}), "noext.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(dash_output_name(c.proposed, c.manifest), c.want) << c.proposed;
}

// The sizes lie around the piece length of 10: below, equal, one above and a multiple.
TEST(DashNaming, RangedPiecesCoverTheFileOnce) {
  for (std::uint64_t size : {1ull, 9ull, 10ull, 11ull, 30ull}) {
    SCOPED_TRACE(size);
    auto p = ranged_pieces("http://h.test/f", size, 3, 10);
    std::uint64_t next = 0;
    for (const auto& s : p.segments) {
      ASSERT_TRUE(s.range);
      // Ranges include their last byte, so each must begin one past the end of the one before; a
      // gap or an overlap fails here.
      EXPECT_EQ(s.range->first, next);
      next = s.range->second + 1;
    }
    // The last piece ends at size - 1, so no byte is missing and none beyond the end is asked for.
    EXPECT_EQ(next, size);
    // Rounds up: 11 bytes need two pieces, 0-9 and 10-10, while 10 bytes need just one.
    EXPECT_EQ(p.segments.size(), (size + 9) / 10);
  }
}

}  // namespace
}  // namespace kvd::dash

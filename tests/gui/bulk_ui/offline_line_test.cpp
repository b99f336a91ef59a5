// The batch window in every language with the program's fonts. At its least size
// nothing runs past its right edge in any mode, a long message and notes included;
// the offline copy's result with every part it can have lies whole inside it at the
// default and the least size, "Open copy" too, and so does a long failure.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <set>

#include "base/text.h"
#include "gui/app/fakes.h"
#include "gui/bulk_ui/offline_sample.h"
#include "gui/dialogs/dialogs.h"
#include "gui/harness/frames.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/text_finder.h"
#include "gui/store/settings.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/look.h"
#include "gui/zip_ui/bulk_host.h"

namespace kvd::ui::test {
namespace {

bool inside(const Box& box, const ImRect& clip) {
  return box.first.x >= clip.Min.x - 1 && box.second.x <= clip.Max.x + 1 && box.first.y >= clip.Min.y - 1 &&
         box.second.y <= clip.Max.y + 1;
}

// The part of the screen where what `list` draws shows: its window's, within the batch window's.
ImRect clip_of(const ImDrawList* list) {
  ImRect clip = ImGui::FindWindowByName("###toplu_indirme")->InnerClipRect;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->WasActive && w->DrawList == list) clip.ClipWith(w->InnerClipRect);
  return clip;
}

constexpr const char* kFailure =
    "Could not connect to files.mirror-of-the-week.example.org:8443 (connection refused by the server's firewall)";

// What the batch window draws past the right edge of where it shows: glyphs and
// outlines (filled shapes are cut by design where a list scrolls).
std::vector<std::string> cut_at_the_right() {
  std::vector<std::string> cut;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->WasActive || !(w == ImGui::FindWindowByName("###toplu_indirme") ||
                           (w->RootWindow && w->RootWindow == ImGui::FindWindowByName("###toplu_indirme"))))
      continue;
    const ImDrawList* list = w->DrawList;
    unsigned int first = 0;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      for (unsigned int i = first; i + 3 < first + cmd.ElemCount; i += 6) {
        const ImDrawVert& a = list->VtxBuffer[list->IdxBuffer[i] + cmd.VtxOffset];
        if (a.uv.x == white.x && a.uv.y == white.y) continue;
        for (int k = 0; k < 3; ++k) {
          const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[i + k] + cmd.VtxOffset];
          if (v.pos.x > cmd.ClipRect.z + 1 && v.pos.y > cmd.ClipRect.y && v.pos.y < cmd.ClipRect.w) {
            cut.push_back(std::string(w->Name) + " at " + std::to_string(static_cast<int>(v.pos.x)) + "," +
                          std::to_string(static_cast<int>(v.pos.y)) + " past " +
                          std::to_string(static_cast<int>(cmd.ClipRect.z)));
            k = 3;
          }
        }
      }
      first += cmd.ElemCount;
    }
  }
  return cut;
}

// The batch window of `app` drawn by `driver` in the program's style.
struct BatchFrames {
  app::App& app;
  kvd::test::FrameDriver& driver;
  const Palette& palette;

  kvd::test::FrameDriver::Ui ui() const {
    return [this] {
      show_dialogs(app, palette);
      bulk_window_step(app, palette);
    };
  }
  // The window opened over `state` and made `size`.
  void open(app::BulkState state, ImVec2 size) {
    app.bulk = std::move(state);
    driver.frames(3, ui());
    driver.frame([&] {
      ui()();
      ImGui::SetWindowSize("###toplu_indirme", size);
    });
  }
};

// `check` in every language, with that language's fonts.
void in_every_language(const std::function<void(BatchFrames&)>& check) {
  app::test::AppHarness core;
  app::App& app = core.start();
  const std::vector<ThemeFile> themes = load_theme_list();
  for (std::string_view lang : store::kBuiltinLanguages) {
    SCOPED_TRACE(lang);
    set_language(lang);
    kvd::test::FrameDriver driver(ImVec2(1200, 800), true, lang);
    const Palette palette = apply_theme(themes, "marlune-lacivert");  // the program's style in this context
    BatchFrames frames{app, driver, palette};
    check(frames);
    app.bulk.reset();
  }
  set_language("en");
}

TEST(BatchWindowAtItsLeastSize, DrawsNothingPastItsRightEdge) {
  in_every_language([](BatchFrames& f) {
    for (act::BulkMode mode : {act::BulkMode::Grabber, act::BulkMode::Pattern, act::BulkMode::List}) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
      app::BulkState s = app::BulkState::make(mode);
      s.focus_input = false;
      s.error = kFailure;
      s.auto_hours = 24;  // with no project: the note that it needs one
      for (int i = 0; i < 3; ++i)
        s.rows.push_back({"https://files.mirror-of-the-week.example.org/pub/releases/2026/marlune-" +
                              std::to_string(i) + "-amd64-with-a-long-name.iso",
                          true});
      ++s.rows_version;
      f.open(std::move(s), ImVec2(640, 480));
      std::set<std::string> cut;
      f.driver.frames_at_every_scroll(f.ui(), [&] {
        for (auto& c : cut_at_the_right()) cut.insert(c);
      });
      for (auto& c : cut) ADD_FAILURE() << c;
    }
  });
}

TEST(OfflineResultLine, IsWholeWithOpenCopyInViewInEveryLanguageAtBothSizes) {
  in_every_language([](BatchFrames& f) {
    const std::string line = fill_placeholders(tr("bulk.offline_done"), {{"{0}", "120"}, {"{1}", "2048"}}) + " · " +
                             tr_with_u64("bulk.offline_failed", 37) + " · " +
                             tr_with_u64("bulk.offline_unwritten", 12) + " · " + tr_with_u64("bulk.offline_skipped", 5);
    const std::string open_copy = tr("bulk.open_copy");
    // Whether `text` was drawn whole inside the window at one of its scrolls.
    auto shown_whole = [&f](const std::string& text) {
      bool seen = false;
      f.driver.frames_at_every_scroll(f.ui(), [&] {
        for (const DrawnText& t : drawn_texts(text)) seen |= inside(t.extent, clip_of(t.list));
      });
      return seen;
    };
    auto with = [](offline::OfflineOutcome outcome) {
      app::BulkState s = app::BulkState::make(act::BulkMode::Grabber);
      s.focus_input = false;
      s.url = "https://h.example/";
      s.offline.emplace();
      s.offline->last = std::move(outcome);
      return s;
    };
    for (const ImVec2 size : {ImVec2(820, 640), ImVec2(640, 480)}) {
      SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
      f.open(with(offline::OfflineOutcome(full_offline_result())), size);
      EXPECT_TRUE(shown_whole("\u2714 " + line)) << "the whole result inside the window: " << line;
      EXPECT_TRUE(shown_whole(open_copy)) << open_copy << " in view";
      // A copy that wrote nothing says why in the same place, as whole.
      f.open(with(std::unexpected(Error::message(kFailure))), size);
      EXPECT_TRUE(shown_whole(std::string("\u26A0 ") + kFailure)) << "the whole failure inside the window";
    }
  });
}

}  // namespace
}  // namespace kvd::ui::test

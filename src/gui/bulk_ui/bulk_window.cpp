/*
 * Draws the batch window from one BulkState per frame and moves finished background work into that
 * state. In a frame the section of the current mode comes first and may change rows or settings;
 * refresh_view then updates s.view, from which the filter row and the table are drawn. What the
 * window leaves to its host goes into BulkOutputs. Scans, offline copies, the project list and the
 * chosen folder arrive through slots that the take, collect and start functions poll, returning at
 * once when there is nothing yet.
 */
#include "gui/bulk_ui/bulk_window.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cfloat>

#include "base/address.h"
#include "base/text.h"
#include "gui/bulk_ui/grabber_section.h"
#include "gui/bulk_ui/rows.h"
#include "gui/bulk_ui/widgets.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/grabber/addresses.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/flow.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/text_line.h"
#include "gui/toolkit/tooltip.h"
#include "gui/widgets/pills.h"

namespace kvd::ui {
namespace {

constexpr float kRowHeight = 28;
constexpr float kFooterRoom = 64;  // below the body: the footer row and its spacing
constexpr float kFieldHeight = 32;
constexpr float kLeastTableHeight = 140;  // five rows

void hint_label(const Palette& palette, const std::string& key) {
  TextSize size(13);
  colored_text(palette.sub, tr(key));
}

// A switch of mode drops the rows and the message of the mode before. rows_version goes up with
// each replacement of the rows in this code, and focus_input asks the new section to take the
// keyboard.
void mode_pills(app::BulkState& s, const Palette& palette) {
  const std::array<Choice<app::BulkMode>, 3> choices{{{app::BulkMode::Grabber, tr("act.grabber")},
                                                      {app::BulkMode::Pattern, tr("bulk.tab_pattern")},
                                                      {app::BulkMode::List, tr("bulk.tab_list")}}};
  if (!choice_pills<app::BulkMode>(palette, s.mode, choices)) return;
  s.rows.clear();
  ++s.rows_version;
  s.error.clear();
  s.focus_input = true;
}

void pattern_section(app::BulkState& s, const Palette& palette) {
  hint_label(palette, "bulk.pattern_hint");
  // Good for one frame: the call focuses the next widget, and a flag left set would pull the focus
  // back on each frame.
  if (s.focus_input) {
    ImGui::SetKeyboardFocusHere();
    s.focus_input = false;
  }
  if (text_field("##pattern", s.pattern, ImGui::GetContentRegionAvail().x, "https://files.example.org/img[001-120].jpg",
                 field_margin(kFieldHeight)))
    app::update_pattern_rows(s);
}

void list_section(app::BulkState& s, app::App& app, const Palette& palette, BulkOutputs& out) {
  hint_label(palette, "bulk.list_hint");
  // Taken before the field is drawn, since drawing moves the cursor and the hint below is placed
  // from the field's corner.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Five lines of text plus the padding above and below them: with 15 px lines and 6 px padding,
  // 87 px.
  const float height = ImGui::GetTextLineHeight() * 5 + style.FramePadding.y * 2;
  if (ImGui::InputTextMultiline("##list", &s.list, ImVec2(-FLT_MIN, height))) app::update_list_rows(s);
  if (s.list.empty()) {
    // The multi-line field has no hint of its own.
    ImGui::GetWindowDrawList()->AddText(at + style.FramePadding, im_u32(palette.sub), "https://…\nhttps://…");
  }
  // The pasted links go to the host as a fresh state instead of over `s`, which the rest of this
  // frame still draws from. A clipboard without text counts as an empty one.
  if (secondary_button(true, tr("bulk.paste")).clicked)
    out.replace = app::open_link_list(app.desktop().clipboard_text().value_or(""));
}

// A set s.scan means a scan is running, since collect_scan resets it when the outcome arrives; the
// controls below get that as their `scanning` flag.
void grabber_mode(app::BulkState& s, app::App& app, const Palette& palette, bool& sizes_requested,
                  BulkOutputs& out) {
  hint_label(palette, "bulk.grab_hint");
  project_bar(s, app, palette, s.scan != nullptr);
  page_url_row(s, app, palette, s.scan != nullptr);
  if (s.scan) label(palette.sub, tr_with_u64("bulk.pages", s.pages_scanned->load()));
  dialog_space(2);
  // True only in a frame where an edit was finished, so the settings are not saved on each
  // keystroke or step of a drag.
  if (grab_settings(s, app, palette, s.scan != nullptr, sizes_requested)) app.save_settings();
  offline_section(s, app, palette, s.scan != nullptr, out.offline_start);
}

// Strips trailing dots and ellipses in any mix, so "Filter..." and "Filter…" both become "Filter".
std::string filter_hint() {
  std::string text = tr("bulk.filter");
  for (;;) {
    if (text.ends_with('.')) {
      text.pop_back();
    } else if (text.ends_with("…")) {
      // The ellipsis is several bytes in UTF-8, so the length of the literal comes off; a pop_back
      // would leave a broken character.
      text.resize(text.size() - std::string_view("…").size());
    } else {
      break;
    }
  }
  // The magnifier only where the toolkit can draw it: with 16-bit characters it
  // cannot reach beyond U+FFFF and would show as a question mark.
  if constexpr (sizeof(ImWchar) >= 4) {
    // Asked without fallback, so a font that lacks the glyph gives null and the hint goes without
    // it. Cast to 16 bits, 0x1F50D would become 0xF50D, another character.
    if (ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(0x1F50D))) return "\U0001F50D " + text;
  }
  return text;
}

// The buttons and the count go on under the field where the window is too narrow for one line.
void filter_row(app::BulkState& s, const Palette& palette, std::uint64_t count) {
  const bool any = !s.view.visible.empty();
  const std::string hint = filter_hint();
  text_field("##filter", s.filter, std::min(260.0f, ImGui::GetContentRegionAvail().x), hint.c_str(), field_margin(30));
  const std::string all = tr("bulk.select_all"), none = tr("bulk.select_none");
  // The width is measured ahead because the choice between this line and the next is made before
  // the button is drawn.
  beside_or_under(themed_button_size(all, false).x);
  if (secondary_button(any, all).clicked) select_visible(s, true);
  beside_or_under(themed_button_size(none, false).x);
  if (secondary_button(any, none).clicked) select_visible(s, false);
  const std::string text = tr_with_u64("bulk.count", count) + " / " + std::to_string(s.view.visible.size());
  // In force before the text is measured, so the width is that of the bold text as drawn.
  TextSize bold(14, true);
  const float width = ImGui::CalcTextSize(text.c_str()).x;
  // Right-aligned when it stays on the line, but never moved left over the buttons: with the edge
  // at 700 and a width of 120 it starts at 580, or at 600 if the cursor is already there.
  if (beside_or_under(width))
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  ImGui::AlignTextToFramePadding();
  label(count == 0 ? palette.sub : palette.text, text);
}

// Three cases: no entry gives an empty cell, an entry without a value gives "?", and a value gives
// the formatted size. Only the last sets `known`, which the caller turns into the accent colour.
std::string size_cell_text(const std::map<std::string, std::optional<std::uint64_t>>& sizes, const std::string& url,
                           bool& known) {
  known = false;
  auto found = sizes.find(url);
  if (found == sizes.end()) return {};
  if (!found->second) return "?";
  known = true;
  return format_size(*found->second);
}

// One invisible button spans the row, and the tick box and texts are laid over it. `index` is the
// row's place in s.rows; `position` is its place among the visible rows and serves only the
// striping.
void table_row(app::BulkState& s, const Palette& palette, std::size_t index, std::size_t position) {
  app::LinkRow& row = s.rows[index];
  // `listed` may be shorter than the rows; a row beyond its end counts as not listed.
  const bool listed = index < s.view.listed.size() && s.view.listed[index];
  // By index and not by position, so a row keeps its widget identity when the filter moves it up
  // or down.
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight));
  const bool hovered = ImGui::IsItemHovered();
  // Lets the tick box, drawn later on the same area, receive the mouse; otherwise the row's button
  // would keep it.
  ImGui::SetItemAllowOverlap();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 bottom(top.x + width, top.y + kRowHeight);
  if (hovered && !listed) {
    dl->AddRectFilled(top, bottom, im_u32(palette.hover), 4);
  } else if (position % 2 == 1) {
    dl->AddRectFilled(top, bottom, im_u32(color_from_rgb(palette.line, 0.25f)), 4);
  }
  bool checkbox_hovered = false;
  {
    const float x0 = top.x + 8;
    const float inner = width - 16;
    ImGui::SetCursorScreenPos(ImVec2(x0, top.y + (kRowHeight - ImGui::GetFrameHeight()) / 2));
    ImGui::BeginDisabled(listed);
    check_box("##tick", &row.selected);
    ImGui::EndDisabled();
    checkbox_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    float x = ImGui::GetItemRectMax().x + 10;
    // Centred in the row at the size of the text about to be drawn.
    auto text_top = [&] { return top.y + (kRowHeight - ImGui::GetTextLineHeight()) / 2; };
    // About a third of the row within limits: 800 px inside gives 272, 400 gives 160 instead of
    // 136, and 1200 gives 320 instead of 408.
    const float name_width = std::clamp(inner * 0.34f, 160.0f, 320.0f);
    {
      TextSize bold(14, true);
      const std::string name = grabber::file_name_from_url(row.url);
      ImGui::SetCursorScreenPos(ImVec2(x, text_top()));
      ellipsized_text(listed ? palette.sub : palette.text, name.empty() ? "—" : name, name_width);
    }
    x += name_width + 10;
    {
      TextSize small(13);
      bool known = false;
      const std::string size = size_cell_text(s.view.sizes, row.url, known);
      const float w = ImGui::CalcTextSize(size.c_str()).x;
      // Right-aligned in a column of 84 px: a text 50 px wide starts 34 px in.
      dl->AddText(ImVec2(x + 84 - w, text_top()), im_u32(known ? palette.accent : palette.sub), size.c_str());
      x += 84 + 10;
      ImGui::SetCursorScreenPos(ImVec2(x, text_top()));
      // What is left up to the 8 px margin at the right; at least 1, so a narrow window never
      // gives a zero or negative width.
      const float rest = std::max(1.0f, top.x + width - 8 - x);
      // A link may carry a password (pasted, or handed over by the browser).
      const std::string shown = address_for_display(row.url);
      if (listed) {
        // Italics: the address leans, as far as the text layer allows, by a shear of its glyphs.
        const int first = dl->VtxBuffer.Size;
        // The vertices added from `first` on belong to this text, so the shear below moves nothing
        // drawn earlier.
        ellipsized_text(palette.sub, shown, rest);
        const float base = ImGui::GetItemRectMax().y;
        // The shift grows with the height above the bottom edge: a vertex 10 px above it moves 2
        // px to the right, one on it stays.
        for (int v = first; v < dl->VtxBuffer.Size; ++v) dl->VtxBuffer[v].pos.x += (base - dl->VtxBuffer[v].pos.y) * 0.2f;
      } else {
        ellipsized_text(palette.sub, shown, rest);
      }
      item_tooltip(listed ? tr("bulk.already") : shown);
    }
  }
  // The tick box has already handled a click on itself; flipping here as well would undo it.
  if (clicked && !checkbox_hovered && !listed) row.selected = !row.selected;
  // The cells moved the cursor, so it goes back to the left edge exactly one row height down. The
  // empty item makes ImGui count that position in the child's content size.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
}

void link_table(app::BulkState& s, const Palette& palette) {
  // The body's room left (the footer is below the body), but never less than five
  // rows: above that the body scrolls, and the footer stays in view.
  const float height = std::max(ImGui::GetContentRegionAvail().y, kLeastTableHeight);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_Border, im_u32(palette.line));
  const bool shown = ImGui::BeginChild("##links", ImVec2(0, height), true);
  // BeginChild has used the padding, rounding and border by now; popped here, they don't reach
  // what the rows draw.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (shown) {
    // No vertical spacing: rows must follow each other at exactly kRowHeight, the step given to
    // the clipper, or the rows drawn would drift from the scroll position.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 0));
    ImGuiListClipper clipper;
    // With a fixed row height the clipper works out which rows are in view, so a list of thousands
    // costs about as much per frame as a short one.
    clipper.Begin(static_cast<int>(s.view.visible.size()), kRowHeight);
    while (clipper.Step())
      for (int p = clipper.DisplayStart; p < clipper.DisplayEnd; ++p)
        table_row(s, palette, s.view.visible[static_cast<std::size_t>(p)], static_cast<std::size_t>(p));
    ImGui::PopStyleVar();
  }
  // Needed whatever BeginChild returned, also when the rows were skipped.
  ImGui::EndChild();
}

void footer_row(app::BulkState& s, const Palette& palette, std::uint64_t count, BulkOutputs& out) {
  dialog_space(4);
  ImGui::AlignTextToFramePadding();
  check_box(tr("bulk.start_now").c_str(), &s.start_now);
  // Pushed before the buttons are measured, so the widths below include the padding they are drawn
  // with.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(16, 7));
  const std::string add = tr("bulk.add");
  const std::string cancel = tr("add.cancel");
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float add_w = themed_button_size(add, true).x;
  const float cancel_w = themed_button_size(cancel, false).x;
  ImGui::SameLine();
  // Both buttons end at the right edge: edge 700, add 120, spacing 10 and cancel 90 start the pair
  // at 480. The maximum keeps it off the check box in a narrow window.
  ImGui::SetCursorPosX(
      std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - add_w - spacing - cancel_w));
  if (secondary_button(true, cancel).clicked) out.close = true;
  ImGui::SameLine();
  // The addresses are gathered only in the frame of the click.
  if (accent_button(count > 0, add, palette.accent)) out.add = BulkAdd{addable_addresses(s), s.start_now};
  ImGui::PopStyleVar();
}

}  // namespace

void bulk_window(const Palette& palette, app::BulkState& s, app::App& app, BulkOutputs& out) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 6));
  {
    TextSize body(14.5f);
    // All but the footer scrolls when the window is too low for it (the
    // grabber's settings in a small main window): Add to queue stays in view.
    const ImRect window_clip = ImGui::GetCurrentWindow()->InnerClipRect;
    ImGui::BeginChild("##body", ImVec2(0, ImGui::GetContentRegionAvail().y - kFooterRoom));
    // Across, the body draws to the window's clip as it would without the child.
    const ImRect body_clip = ImGui::GetCurrentWindow()->ClipRect;
    // `false` replaces the clip instead of intersecting it, as an intersection could never widen
    // it. Top and bottom stay the body's, so scrolled content doesn't run over the footer.
    ImGui::PushClipRect(ImVec2(window_clip.Min.x, body_clip.Min.y), ImVec2(window_clip.Max.x, body_clip.Max.y), false);
    mode_pills(s, palette);
    dialog_space(4);
    // Only noted by the section, because start_probes walks s.view.visible, which has to be
    // refreshed first.
    bool sizes_requested = false;
    switch (s.mode) {
      case app::BulkMode::Pattern:
        pattern_section(s, palette);
        break;
      case app::BulkMode::List:
        list_section(s, app, palette, out);
        break;
      case app::BulkMode::Grabber:
        grabber_mode(s, app, palette, sizes_requested, out);
        break;
    }
    if (!s.error.empty()) {
      ImGui::PushTextWrapPos(0);
      label(palette.warn, "\u26A0 " + s.error);
      ImGui::PopTextWrapPos();
    }
    dialog_space(2);
    dialog_separator(6);
    // After the section, which may have changed the rows, and before anything that reads the view:
    // the table uses the visible indexes on s.rows unchecked, so stale ones could reach past its
    // end.
    refresh_view(s, app);
    if (sizes_requested) start_probes(s, app);
    const std::uint64_t count = addable_count(s);
    filter_row(s, palette, count);
    link_table(s, palette);
    ImGui::PopClipRect();
    ImGui::EndChild();
    footer_row(s, palette, count, out);
  }
  ImGui::PopStyleVar(2);
}

// The null edit asks for the list without changing it. Results of later edits come through the
// same projects_in, so each one that arrives replaces the list shown.
void take_projects(app::BulkState& s, app::App& app) {
  if (!s.projects_asked) {
    s.projects_asked = true;
    app.edit_grab_projects(nullptr, s.projects_in);
  }
  if (auto list = s.projects_in->take()) s.projects = std::move(*list);
}

void collect_scan(app::BulkState& s) {
  if (!s.scan) return;
  auto outcome = s.scan->take();
  if (!outcome) return;
  // Reset for success and failure alike, which ends the scanning state. After an error the earlier
  // rows stay beside the message.
  s.scan.reset();
  if (!*outcome) {
    s.error = outcome->error().fmt();
    return;
  }
  s.rows.clear();
  for (auto& url : **outcome) s.rows.push_back({std::move(url), true});
  ++s.rows_version;
  // A scan that worked but found nothing says so; otherwise an old message goes away.
  s.error = s.rows.empty() ? tr("bulk.no_links") : std::string();
}

// `last` marks the job as finished: once it is set the slot is not polled again, until a new job
// takes the place of s.offline.
void collect_offline(app::BulkState& s) {
  if (!s.offline || s.offline->last) return;
  if (auto outcome = s.offline->slot->take()) s.offline->last = std::move(*outcome);
}

void start_offline_copy(app::BulkState& s, app::App& app) {
  if (!s.offline_folder) return;
  // Two levels: nothing at all means the chooser has not answered yet, while an answer without a
  // folder means it was cancelled.
  auto answer = s.offline_folder->take();
  if (!answer) return;
  s.offline_folder.reset();
  if (!*answer) return;  // the chooser was cancelled
  offline::OfflineRequest request;
  // The request is filled when the folder arrives, so it takes the address and settings as they
  // are now, not as they were when the button was pressed.
  request.start = s.page_address();
  // Clamped before the change to unsigned, where -1 would become 4294967295.
  request.depth = static_cast<std::uint32_t>(std::clamp(s.depth, 0, 5));
  request.same_site = s.same_site;
  request.exclude = app.settings.grab_exclude;
  request.folder = **answer;
  request.options_for = app.job_config_for_threads();
  app::OfflineJob job;
  // The thread gets its own request and stop token, and reports through the progress and slot that
  // the job also holds; it never touches `s`.
  const bool started = app.start_thread([request = std::move(request), progress = job.progress, stop = job.stop.token(),
                                         slot = job.slot, repaint = app.repaint_from_thread()]() mutable {
    offline::offline_copy_thread(std::move(request), progress, std::move(repaint), stop, slot);
  });
  // If no thread could be started, s.offline keeps the job it had, with its outcome.
  if (started) s.offline = std::move(job);
}

}  // namespace kvd::ui

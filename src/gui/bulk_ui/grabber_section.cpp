/*
 * Draws the site grabber's controls (project bar, page address, scan settings, offline copy) and
 * starts the work behind them. The values of a project are spread over two places while it is
 * edited: depth, site limit, type switch and rescan hours in BulkState, filters and size bounds in
 * app.settings. select_project copies a project into both and save_project gathers them again.
 * Changes to the project list go through edit_projects. Scans and size probes run on other threads
 * and report through objects shared with the state, which the drawing code reads on later frames.
 */
#include "gui/bulk_ui/grabber_section.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/address.h"
#include "base/text.h"
#include "gui/bulk_ui/rows.h"
#include "gui/bulk_ui/widgets.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/store/web.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/flow.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/outside_text.h"
#include "gui/toolkit/tooltip.h"

namespace kvd::ui {
namespace {

constexpr float kLeastLabelCell = 110;

// The label column of the project bar and the settings: as wide as its longest
// label, so none is cut in any language.
float label_cell() {
  // Starts from the least width: a label of 90 px with 10 px spacing still gives 110, one of 130
  // gives 140.
  float widest = kLeastLabelCell;
  for (const char* key : {"bulk.project", "bulk.depth", "bulk.include", "bulk.exclude", "bulk.size", "bulk.auto"})
    widest = std::max(widest, ImGui::CalcTextSize(tr(key).c_str()).x + ImGui::GetStyle().ItemSpacing.x);
  return widest;
}

// Matches the name exactly; callers trim it first. The pointer leads into s.projects, so it holds
// only until that list is edited or replaced.
const store::GrabProject* project_named(const app::BulkState& s, std::string_view name) {
  for (const auto& p : s.projects)
    if (p.name == name) return &p;
  return nullptr;
}

// A change of the project list: made at once on the list the window shows, and
// on the file's own list off the drawing thread, whose result then replaces it.
void edit_projects(app::BulkState& s, app::App& app, const std::function<bool(std::vector<store::GrabProject>&)>& edit) {
  // `edit` runs here and again on another thread with another list, so it must carry its data by
  // value and give the same result on both. Its return value is not used here.
  edit(s.projects);
  app.edit_grab_projects(edit, s.projects_in);
}

// Replaces the whole set, so an empty `seen` clears it, as delete_project needs. `start` is the
// project's page address, against which each key is formed.
void set_seen(app::BulkState& s, const std::vector<std::string>& seen, std::string_view start) {
  // Without the password, as the seen list keeps and compares them.
  s.seen.clear();
  for (const auto& link : seen) s.seen.insert(store::seen_key(link, start));
  ++s.seen_version;
}




// The width of a check box with this text.
float check_box_width(const std::string& text) {
  // The box is a square as high as a frame: height 28, inner spacing 4 and a text of 100 px make
  // 132.
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(text.c_str()).x;
}

void depth_row(app::BulkState& s, bool scanning) {
  // Both controls are locked during a scan, which runs with the values it was started with.
  ImGui::BeginDisabled(scanning);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_margin(28));
  ImGui::SetNextItemWidth(64);
  ImGui::DragInt("##depth", &s.depth, 0.25f, 0, 5, "%d", ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopStyleVar();
  // Belongs to the item drawn last, so it has to come before the check box.
  hover_text("bulk.depth.hint");
  // The drag field clamps what is entered in it; this also brings a value set elsewhere into
  // range.
  s.depth = std::clamp(s.depth, 0, 5);
  const std::string same_site = tr("bulk.same_site");
  constexpr float kDepthGap = 10;
  beside_or_under(check_box_width(same_site), -1, kDepthGap);
  // At depth 0 the switch is greyed but keeps its value. The blocks nest, so this one cannot
  // enable the box again during a scan.
  ImGui::BeginDisabled(s.depth <= 0);
  check_box(same_site.c_str(), &s.same_site);
  ImGui::EndDisabled();
  ImGui::EndDisabled();
}

// Whole megabytes show as such, a fraction with the decimals it needs (three at
// most); the value itself is never rounded to what is shown.
std::string mb_format(double value) {
  int decimals = 0;
  // Multiplies by ten until the value is whole within 1e-9, which absorbs binary rounding. 2.5
  // becomes 25 after one step and gives "%.1f MB"; 1.2345 stops at the limit with three decimals.
  for (double scaled = value; decimals < 3 && std::abs(scaled - std::round(scaled)) > 1e-9; scaled *= 10) ++decimals;
  return "%." + std::to_string(decimals) + "f MB";
}

constexpr float kMbFieldWidth = 96;

// Changes `value` while it is dragged or typed, but returns true only in the frame where such an
// edit ends, so the caller saves once.
bool mb_field(const char* id, double& value) {
  static constexpr double kMin = 0, kMax = 10000000;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_margin(28));
  ImGui::SetNextItemWidth(kMbFieldWidth);
  // Without NoRoundToFormat the drag field would round the value itself to the decimals in the
  // format.
  ImGui::DragScalar(id, ImGuiDataType_Double, &value, 1.0f, &kMin, &kMax, mb_format(value).c_str(),
                    ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat);
  ImGui::PopStyleVar();
  return ImGui::IsItemDeactivatedAfterEdit();
}

// Each bound with its field, and the probe button, on the next line where the column is too narrow.
bool size_filter_row(app::BulkState& s, app::App& app, const Palette& palette, bool& sizes_requested) {
  constexpr float kProbeGap = 6;
  bool changed = false;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const std::string min = tr("bulk.size_min"), max = tr("bulk.size_max");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(min.c_str());
  ImGui::SameLine();
  // `|=` calls the field whatever `changed` holds; a short-circuiting `||` would leave the second
  // field undrawn after a change in the first.
  changed |= mb_field("##min_mb", app.settings.grab_min_mb);
  // Asks for room for the label and its field together, so the two are not split over lines.
  beside_or_under(ImGui::CalcTextSize(max.c_str()).x + spacing + kMbFieldWidth);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(max.c_str());
  ImGui::SameLine();
  changed |= mb_field("##max_mb", app.settings.grab_max_mb);
  // Read once, because probe threads may change it: the test and the text then use the same
  // number.
  if (const std::uint64_t left = s.probes_left->load(); left > 0) {
    const std::string text = tr_with_u64("bulk.size_left", left);
    beside_or_under(ImGui::GetTextLineHeight() + spacing + ImGui::CalcTextSize(text.c_str()).x, -1, kProbeGap);
    spinner(palette.accent);
    ImGui::SameLine();
    label(palette.sub, text);
  } else {
    const std::string probe = tr("bulk.size_probe");
    beside_or_under(themed_button_size(probe, false).x, -1, kProbeGap);
    // Only raises the flag; bulk_window starts the probes after it has refreshed the view.
    if (secondary_button(!s.rows.empty(), probe).clicked) sizes_requested = true;
    hover_text("bulk.size.hint");
  }
  return changed;
}

void auto_scan_row(app::BulkState& s, app::App& app) {
  static constexpr std::uint32_t kMin = 0, kMax = 168;
  std::string format = auto_hours_text(s.auto_hours, tr("bulk.auto_off"));
  if (s.auto_hours == 0) {
    // Shown as it is: no conversion in it.
    std::string escaped;
    // The text is used as a printf format, so a percent sign in a translation is doubled: "50%" is
    // passed as "50%%" and shows as "50%".
    for (char c : format) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    format = std::move(escaped);
  } else {
    // Above zero the format needs a conversion, into which the drag field puts the hours: 6 shows
    // as "6 sa".
    format = "%u sa";
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_margin(28));
  ImGui::SetNextItemWidth(110);
  const bool changed =
      ImGui::DragScalar("##auto_hours", ImGuiDataType_U32, &s.auto_hours, 0.2f, &kMin, &kMax, format.c_str(),
                        ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopStyleVar();
  hover_text("bulk.auto.hint");
  const std::string name(trim_unicode_space(s.project_name));
  // Only a saved project is changed at once, on each step of the drag. Without one the hours wait
  // in s.auto_hours until save_project takes them.
  if (changed && project_named(s, name)) {
    const std::uint32_t hours = s.auto_hours;
    // Name and hours are copied in, as the edit also runs later, off the drawing thread, when `s`
    // may have moved on. It returns false if that list has no such project.
    edit_projects(s, app, [name, hours](std::vector<store::GrabProject>& list) {
      bool found = false;
      for (auto& p : list)
        if (p.name == name) {
          p.auto_hours = hours;
          found = true;
          break;
        }
      return found;
    });
  }
  // Hours are set but no project of this name is saved, so the note is shown.
  if (s.auto_hours > 0 && !project_named(s, name)) {
    TextSize small(13);
    const std::string note = tr("bulk.auto.note");
    // Asks for 160 px at most; a longer note wraps at the window's edge instead of always going to
    // the next line.
    beside_or_under(std::min(ImGui::CalcTextSize(note.c_str()).x, 160.0f));
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(note.c_str());
    ImGui::PopTextWrapPos();
  }
}

// Starts a table row and leaves the cursor in its second column, where the caller draws the
// control. An empty key leaves the label cell blank, for a control that carries its own text.
void settings_label(const std::string& key, const char* hint_key) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  if (!key.empty()) {
    ImGui::TextUnformatted(tr(key).c_str());
    if (hint_key) hover_text(hint_key);
  }
  ImGui::TableNextColumn();
}

// The offline copy's outcome after its button: beside it when the text and what
// follows it (`after` wide, 0 for nothing) fit on the line, else on lines of its
// own under it, wrapped at the window's edge, so the whole text stays readable in
// every language and at the window's least width. True when it went beside.
bool result_text(Color colour, const std::string& text, float after) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const float need = ImGui::CalcTextSize(text.c_str()).x + (after > 0 ? spacing + after : 0);
  // Measured from the item drawn last, so the call must follow the button. With the right edge at
  // 600, the button ending at 200, spacing 10 and `after` 100, a text of 250 ends at 570 and stays
  // beside; one of 300 would reach 620 and goes under.
  const bool beside = ImGui::GetItemRectMax().x + spacing + need <= right;
  if (beside) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
  }
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  return beside;
}

}  // namespace

// Passes the end of the text, so a view without a terminating zero works, and percent signs are
// not read as a format.
void label(Color colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void hover_text(const std::string& key) {
  item_tooltip(tr(key), ImGui::GetFontSize() * 28);
}

void select_project(app::BulkState& s, app::App& app, const store::GrabProject& p) {
  s.project_name = p.name;
  s.show_page_address(p.url);
  // Capped while still unsigned, so a huge stored depth becomes 5 and not a negative number.
  s.depth = static_cast<std::int32_t>(std::min<std::uint32_t>(p.depth, 5));
  s.same_site = p.same_site;
  s.only_types = p.only_types;
  s.auto_hours = p.auto_hours;
  app.settings.grab_include = p.include;
  app.settings.grab_exclude = p.exclude;
  app.settings.grab_min_mb = p.min_mb;
  app.settings.grab_max_mb = p.max_mb;
  // Loaded together with the project, since the new-links filter switched on next compares with
  // this set.
  set_seen(s, p.seen, p.url);
  s.only_new = true;
  // These rows came from the page shown before, so they go.
  s.rows.clear();
  ++s.rows_version;
  s.error.clear();
  // The filters and size bounds above were written into the program's settings, so those are saved
  // too.
  app.save_settings();
}

void save_project(app::BulkState& s, app::App& app, const std::string& name) {
  const store::Settings& st = app.settings;
  // A snapshot taken on the drawing thread: the edit below also runs on another thread, which must
  // not read `s` or the settings.
  store::GrabProject values;
  values.url = s.page_address();
  values.depth = static_cast<std::uint32_t>(std::clamp(s.depth, 0, 5));
  values.same_site = s.same_site;
  values.only_types = s.only_types;
  values.auto_hours = s.auto_hours;
  values.include = st.grab_include;
  values.exclude = st.grab_exclude;
  values.min_mb = st.grab_min_mb;
  values.max_mb = st.grab_max_mb;
  edit_projects(s, app, [name, values](std::vector<store::GrabProject>& list) {
    // The name is the key: a known one is updated in place, a new one is appended.
    auto it = std::find_if(list.begin(), list.end(), [&](const store::GrabProject& p) { return p.name == name; });
    if (it == list.end()) {
      store::GrabProject fresh;
      fresh.name = name;
      list.push_back(std::move(fresh));
      // push_back may move the list and leave `it` invalid, so it is taken anew.
      it = list.end() - 1;
    }
    // The seen list and the last rescan stay the project's own.
    it->url = values.url;
    it->depth = values.depth;
    it->same_site = values.same_site;
    it->only_types = values.only_types;
    it->auto_hours = values.auto_hours;
    it->include = values.include;
    it->exclude = values.exclude;
    it->min_mb = values.min_mb;
    it->max_mb = values.max_mb;
    return true;
  });
  // edit_projects has already changed the window's list, so the saved project is found here. Its
  // seen links are keyed again, as the address may have changed.
  if (const auto* p = project_named(s, name)) set_seen(s, p->seen, p->url);
  s.project_name = name;
}

// Takes the project off the list and empties what depended on it: the seen set, the new-links
// filter and the name. The address, the settings and the rows stay as they are.
void delete_project(app::BulkState& s, app::App& app, const std::string& name) {
  edit_projects(s, app, [name](std::vector<store::GrabProject>& list) {
    std::erase_if(list, [&](const store::GrabProject& p) { return p.name == name; });
    return true;
  });
  set_seen(s, {}, {});
  s.only_new = false;
  s.project_name.clear();
}

std::string auto_hours_text(double hours, const std::string& off_text) {
  // Smaller values would print as 0, so they show as off: 0.4 gives the off text, 6 gives "6 sa".
  if (hours < 0.5) return off_text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f sa", hours);
  return buf;
}

void project_bar(app::BulkState& s, app::App& app, const Palette& palette, bool scanning) {
  const std::string name(trim_unicode_space(s.project_name));
  const store::GrabProject* current = project_named(s, name);
  // Kept as a plain flag, because saving or deleting below changes s.projects and may leave the
  // pointer invalid before the switch is drawn.
  const bool has_project = current != nullptr;
  const float start = ImGui::GetCursorPosX();
  const float under = start + label_cell();  // where the row goes on when it has no room left
  ImGui::AlignTextToFramePadding();
  label(palette.sub, tr("bulk.project"));
  ImGui::SameLine(under);

  // Noted in the loop and applied after the combo is closed, so the state does not change while
  // its entries are being drawn.
  std::optional<std::size_t> chosen;
  ImGui::SetNextItemWidth(std::min(180.0f, ImGui::GetContentRegionAvail().x));
  const std::string preview = current ? current->name : tr("bulk.project_none");
  if (begin_combo_text("##project", preview)) {
    for (std::size_t i = 0; i < s.projects.size(); ++i) {
      // Tells entries apart by index, so two with the same text don't share an ID.
      ImGui::PushID(static_cast<int>(i));
      if (selectable_text(s.projects[i].name, s.projects[i].name == name)) chosen = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (chosen) {
    // A copy, so that select_project does not work from a reference into the list held by the
    // state it changes.
    const store::GrabProject picked = s.projects[*chosen];
    select_project(s, app, picked);
  }
  // The name takes what the buttons and the switch after it leave, down to its
  // least width; then they follow while the line has room, and go on under the combo.
  constexpr float kLeastName = 90, kName = 170;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const std::string save_label = tr("bulk.project_save"), remove_label = tr("act.remove"), only_new = tr("bulk.only_new");
  const float after = themed_button_size(save_label, false).x + themed_button_size(remove_label, false).x +
                      check_box_width(only_new) + 3 * spacing;
  ImGui::SameLine();
  // With spacing 10 and `after` 350: 500 px of room gives 140, 700 gives the full 170, and 400
  // gives the least width of 90, after which the buttons wrap.
  const float name_width = std::clamp(ImGui::GetContentRegionAvail().x - spacing - after, kLeastName, kName);
  if (ImGui::GetContentRegionAvail().x < name_width) {
    ImGui::NewLine();
    ImGui::SetCursorPosX(under);
  }
  text_field("##project_name", s.project_name, name_width, tr("bulk.project_name").c_str(), field_margin(28));
  // Trimmed again, as the field may have changed in this frame: the buttons act on the name now
  // shown, while `name` is the one from before it.
  const std::string typed(trim_unicode_space(s.project_name));
  beside_or_under(themed_button_size(save_label, false).x, under);
  if (secondary_button(!typed.empty() && !scanning, save_label).clicked) save_project(s, app, typed);
  beside_or_under(themed_button_size(remove_label, false).x, under);
  if (secondary_button(project_named(s, typed) && !scanning, remove_label).clicked) delete_project(s, app, typed);
  beside_or_under(check_box_width(only_new), under);
  ImGui::BeginDisabled(!has_project);
  check_box(only_new.c_str(), &s.only_new);
  ImGui::EndDisabled();
  hover_text("bulk.only_new.hint");
}

// Checks the address, then hands a copy of the request to a crawl thread. Rows and message of an
// earlier scan stay until this one starts or delivers: the message goes here, the rows in
// collect_scan.
bool start_scan(app::BulkState& s, app::App& app) {
  const std::string address = s.page_address();
  if (!store::is_url(address)) {
    s.error = tr("add.bad_url");
    return false;
  }
  // A new slot for each scan, held by the thread and the state, so a result can only land in the
  // scan it belongs to.
  auto slot = std::make_shared<crawl::ScanSlot>();
  // Zeroed before the thread starts, so the page count neither shows the last scan's number nor
  // wipes out pages already counted.
  s.pages_scanned->store(0);
  crawl::CrawlRequest request{address, app.settings.grab_exclude, static_cast<std::uint32_t>(std::clamp(s.depth, 0, 5)),
                              s.same_site};
  // The thread takes copies and shared objects, nothing of `s` itself. Its stop token comes from
  // s.stop, which start_probes uses too, so one request reaches both.
  const bool started = app.start_thread([request = std::move(request), options = app.job_config_for_threads(),
                                         pages = s.pages_scanned, repaint = app.repaint_from_thread(),
                                         stop = s.stop.token(), slot]() mutable {
    crawl::crawl_thread(std::move(request), std::move(options), pages, std::move(repaint), stop, slot);
  });
  // s.scan is not set in this case, so the controls stay usable for another try.
  if (!started) return false;
  s.scan = std::move(slot);
  s.error.clear();
  return true;
}

void page_url_row(app::BulkState& s, app::App& app, const Palette& palette, bool scanning) {
  if (s.focus_input) {
    ImGui::SetKeyboardFocusHere();
    s.focus_input = false;
  }
  const std::string scan = tr("bulk.scan") + "##scan";
  const float button = themed_button_size(scan, true).x + ImGui::GetStyle().ItemSpacing.x;
  const float width = std::max(ImGui::GetContentRegionAvail().x - button, 120.0f);
  const bool enter = text_field("##page_url", s.url, width, "https://", field_margin(32),
                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = accent_button(!scanning, scan, palette.accent);
  // Enter needs the check as well, since only the button is disabled during a scan.
  if ((enter || clicked) && !scanning) start_scan(s, app);
}

// Returns true when a field kept in app.settings was finished, which tells the caller to save. The
// depth, the type switch and the hours live in BulkState and don't count.
bool grab_settings(app::BulkState& s, app::App& app, const Palette& palette, bool scanning, bool& sizes_requested) {
  bool changed = false;
  if (!begin_grid("##grab_settings", label_cell(), ImVec2(4, 2))) return false;
  settings_label("bulk.depth", "bulk.depth.hint");
  depth_row(s, scanning);
  settings_label("bulk.include", "bulk.filter.hint");
  text_field("##include", app.settings.grab_include, -FLT_MIN, "/files/  *.iso", field_margin(28));
  // The text is in the settings from the first keystroke; only the saving waits for the end of the
  // edit.
  changed |= ImGui::IsItemDeactivatedAfterEdit();
  settings_label("bulk.exclude", "bulk.filter.hint");
  text_field("##exclude", app.settings.grab_exclude, -FLT_MIN, "beta  *.sig", field_margin(28));
  changed |= ImGui::IsItemDeactivatedAfterEdit();
  settings_label("bulk.size", "bulk.size.hint");
  changed |= size_filter_row(s, app, palette, sizes_requested);
  settings_label("", nullptr);
  check_box(tr("bulk.only_types").c_str(), &s.only_types);
  settings_label("bulk.auto", "bulk.auto.hint");
  auto_scan_row(s, app);
  end_grid();
  return changed;
}

void offline_section(app::BulkState& s, app::App& app, const Palette& palette, bool scanning, bool& start) {
  // A job without an outcome is still running: its counters and the stop button take the place of
  // the start button.
  if (s.offline && !s.offline->last) {
    spinner(palette.accent);
    ImGui::SameLine();
    std::string text = fill_placeholders(tr("bulk.offline_running"),
                                         {{"{0}", std::to_string(s.offline->progress->pages.load())},
                                          {"{1}", std::to_string(s.offline->progress->files.load())}});
    ImGui::AlignTextToFramePadding();
    label(palette.sub, text);
    ImGui::SameLine();
    // Only asks: this row stays until the thread has delivered an outcome and collect_offline has
    // stored it.
    if (secondary_button(true, tr("bulk.stop")).clicked) s.offline->stop.request_stop();
    return;
  }
  const bool valid = store::is_url(s.page_address());
  // Raises a flag only. The copy starts in start_offline_copy, once a folder has been chosen.
  if (secondary_button(!scanning && valid, tr("bulk.offline")).clicked) start = true;
  hover_text("bulk.offline.hint");
  if (!s.offline) return;
  // The running case returned above, so a job that gets here has its outcome.
  const auto& outcome = *s.offline->last;
  if (!outcome) {
    result_text(palette.err, "\u26A0 " + outcome.error().fmt(), 0);
    return;
  }
  std::string text = fill_placeholders(
      tr("bulk.offline_done"), {{"{0}", std::to_string(outcome->pages)}, {"{1}", std::to_string(outcome->files)}});
  if (outcome->errors != 0) text += " · " + tr_with_u64("bulk.offline_failed", outcome->errors);
  if (outcome->write_errors != 0) text += " · " + tr_with_u64("bulk.offline_unwritten", outcome->write_errors);
  if (outcome->skipped != 0) text += " · " + tr_with_u64("bulk.offline_skipped", outcome->skipped);
  const std::string open_copy = tr("bulk.open_copy");
  // The button's width before it is drawn, text plus padding on both sides, so result_text can
  // keep room for it on the line.
  const float open_width = ImGui::CalcTextSize(open_copy.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
  const bool beside = result_text(palette.ok, "\u2714 " + text, open_width);
  // Why the files could not be written is told on hover.
  if (outcome->write_error) item_tooltip(outcome->write_error->fmt(), ImGui::GetFontSize() * 28);
  if (beside) ImGui::SameLine();
  if (secondary_button(true, open_copy).clicked) app.desktop().open_file(outcome->start_file);
}

// Asks for the sizes of the visible rows in the order shown, up to kMaxProbeJobs at a time. Rows
// beyond that limit are left for another press.
void start_probes(app::BulkState& s, app::App& app) {
  auto options_for = app.job_config_for_threads();
  std::vector<crawl::ProbeJob> jobs;
  for (std::size_t i : s.view.visible) {
    const std::string& url = s.rows[i].url;
    // An entry without a value, shown as "?", counts as answered too, so that link is not asked
    // again while the entry stays.
    if (s.view.sizes.contains(url)) continue;
    jobs.push_back({url, options_for(url)});
    if (jobs.size() == crawl::kMaxProbeJobs) break;
  }
  // Results and the remaining count come back through objects shared with the state. The launcher
  // holds `app` by reference, so `app` has to outlive its use.
  crawl::start_size_probes(std::move(jobs), s.stop.token(), s.probes_left, s.probe_results, app.repaint_from_thread(),
                           [&app](std::function<void()> body) { return app.start_thread(std::move(body)); });
}

}  // namespace kvd::ui

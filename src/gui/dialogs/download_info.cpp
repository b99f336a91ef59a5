// The download-information dialog: what the probe learned about an address,
// the name and folder to check, and the choice to add it queued or started.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "base/address.h"
#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/dialogs/dialogs.h"
#include "gui/i18n/i18n.h"
#include "gui/store/categories.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/text_line.h"
#include "gui/toolkit/tooltip.h"
#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

// Shows what the probe found about an address and lets the user correct it before the download is
// added. take_probe_result collects the answer, fills in name, folder and s.info, and may decide
// to start by itself. download_info_dialog then draws a failure note, a waiting row or the
// editable grid, with s.info deciding whether the grid appears. The footer reports the choice
// through InfoOutcome and keeps both add buttons disabled until s.info is there. Nothing is added
// here; the caller acts on the outcome.
constexpr float kWidth = 660;
// The label column of 130 plus the cell padding of 8 on both sides of the gap, 146 in all; it must
// follow the numbers given to begin_grid.
constexpr float kFieldInset = 146;
const ImVec2 kFieldMargin(8, 5);
constexpr std::size_t kTitleChars = 120;
// Indexed directly by store::category_of, so the order and number of keys must match the values it
// returns.
constexpr std::string_view kCategoryKeys[] = {"cat.compressed", "cat.documents", "cat.music",
                                              "cat.programs",   "cat.video",     "cat.other"};

// A DASH stream or an HLS stream that is not live counts without a known size; a plain file needs
// both the probe's flag and a size.
bool resumable(const ProbeInfo& p) { return (p.is_hls && !p.live) || p.is_dash || (p.resumable && p.size); }

// A media page's title names the file; the probe's extension stays when it looks like one.
std::string name_from_title(std::string_view title, std::string_view probe_name) {
  // Worked on as code points, so the cut at 120 cannot split a multi-byte character.
  std::u32string t = utf8_to_code_points(trim_unicode_space(title));
  // Cut before the dots and spaces at the end are stripped, since the cut itself can leave one
  // there.
  if (t.size() > kTitleChars) t.resize(kTitleChars);
  while (!t.empty() && (t.back() == U'.' || t.back() == U' ')) t.pop_back();
  // An empty result tells info_file_name to fall back to the probe's name or the hint.
  if (t.empty()) return {};
  std::string_view ext = "mp4";
  if (auto dot = probe_name.rfind('.'); dot != std::string_view::npos) {
    std::string_view tail = probe_name.substr(dot + 1);
    bool plain = !tail.empty() && tail.size() <= 5 &&
                 std::all_of(tail.begin(), tail.end(), [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c); });
    // "Talk." with "clip.webm" gives "Talk.webm"; with "page.php?id=1" the tail "php?id=1" is
    // longer than 5, so the name is "Talk.mp4".
    if (plain) ext = tail;
  }
  return code_points_to_utf8(t) + "." + std::string(ext);
}

void address_line(const std::string& address, const Palette& p) {
  const std::string url = address_for_display(address);
  TextSize size(14);
  ellipsized_text(mix_color(p.sub, p.text, 0.35f), url);
  item_tooltip(url);
}

void probing_row(const Palette& p) {
  spinner(p.accent);
  ImGui::SameLine();
  ImGui::TextUnformatted(tr("add.probing").c_str());
}

void duplicate_notice(const app::DownloadInfoState& s, const Palette& p) {
  if (s.duplicate) colored_text(p.warn, "⚠ " + tr("add.duplicate"));
}

void strong(Color color, const std::string& text) {
  TextSize size(kDialogBodyText, true);
  colored_text(color, text);
}

// Leaves the table in the value column, so the widget drawn next lands beside this label.
void label_cell(const Palette& p, const std::string& text, const char* hint = nullptr) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  // On the line of the field's text beside it.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kFieldMargin);
  ImGui::AlignTextToFramePadding();
  ImGui::PopStyleVar();
  colored_text(p.sub, text);
  if (hint) item_tooltip(tr(hint));
  ImGui::TableNextColumn();
}

// The toolkit has no hint for multi-line fields: it is drawn over the empty field.
void mirrors_field(std::string& text, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 5));
  // Two lines of text plus the padding of 5 above and below.
  const float height = ImGui::GetTextLineHeight() * 2 + 10;
  ImGui::InputTextMultiline("##mirrors", &text, ImVec2(width, height));
  if (text.empty() && !ImGui::IsItemActive()) {
    // This is the rectangle of the item drawn last, so no other item may come between the field
    // and its hint; the offsets 8 and 5 repeat the frame padding.
    const ImVec2 at = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 8, at.y + 5), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                        tr("add.mirrors.optional").c_str());
  }
  ImGui::PopStyleVar();
}

void sha256_cell(std::string& sha256, float width, const Palette& p) {
  ImGui::BeginGroup();
  const std::string hint = tr("add.sha.optional");
  text_field("##sha256", sha256, width, hint.c_str());
  // A warning only: the add buttons do not look at the checksum, and a blank field gives no
  // warning.
  if (!trim_unicode_space(sha256).empty() && !app::normalize_sha256(sha256)) colored_text(p.warn, tr("add.sha.bad"));
  ImGui::EndGroup();
}

void size_cell(const ProbeInfo& info, const Palette& p) {
  // Tested before the size, so a live stream shows as live even when a size is known.
  if (info.live) {
    strong(p.err, "● " + tr("add.live"));
    item_tooltip(tr("add.live.hint"));
  } else if (info.size) {
    strong(p.text, format_size(*info.size));
  } else {
    strong(p.text, tr("add.unknown"));
  }
}

void download_info_grid(app::DownloadInfoState& s, const ProbeInfo& info, const Palette& p) {
  // Measured before the table begins; inside it the available width would be that of a cell.
  const float w = ImGui::GetContentRegionAvail().x - kFieldInset;
  if (!begin_grid("##grid", 130, ImVec2(8, 5))) return;
  label_cell(p, tr("add.name"));
  text_field("##name", s.name, w);
  bool editing = ImGui::IsItemActive();
  label_cell(p, tr("add.folder"));
  text_field("##folder", s.folder, w);
  // IsItemActive speaks only of the item just drawn, so it is read right after each of the two
  // fields and the answers are joined.
  editing |= ImGui::IsItemActive();
  // The free name waits until neither is being typed.
  s.editing = editing;
  if (!s.folder.empty()) item_tooltip(s.folder);
  if (!app::is_full_folder(s.folder)) colored_text(p.err, tr("err.folder_relative"));
  label_cell(p, tr("add.size"));
  size_cell(info, p);
  label_cell(p, tr("add.category"));
  // Worked out from the name every frame, so it follows what is typed above.
  ImGui::TextUnformatted(tr(kCategoryKeys[store::category_of(s.name)]).c_str());
  label_cell(p, tr("add.resumable"));
  if (resumable(info)) {
    colored_text(p.ok, tr("add.yes"));
  } else {
    colored_text(p.warn, tr("add.no"));
  }
  label_cell(p, tr("add.desc"));
  text_field("##desc", s.desc, w);
  label_cell(p, "SHA-256", "add.sha.hint");
  sha256_cell(s.sha256, w, p);
  label_cell(p, tr("add.mirrors"), "add.mirrors.hint");
  mirrors_field(s.mirrors, w);
  end_grid();
}

bool offers_zip_contents(const app::DownloadInfoState& s) {
  if (!s.info || !s.info->size || !s.info->resumable) return false;
  std::string_view name = s.name;
  // The length test must come first: for a shorter name the subtraction would wrap around and
  // substr would throw. The match ignores case, so "A.ZIP" passes.
  return name.size() >= 4 && iequals(name.substr(name.size() - 4), ".zip");
}

void zip_contents_button(InfoOutcome& out, FooterRow& row) {
  const std::string text = tr("add.zip_contents");
  const ImVec2 size = themed_button_size(text, false);
  row.place(size.x, size.y);
  ImGui::BeginGroup();
  if (secondary_button(true, text).clicked) out.zip_contents = true;
  ImGui::EndGroup();
  item_tooltip(tr("zip.hint"));
}

// The row fills from the right: Cancel is outermost, then later, start and the zip button.
// Cancelling returns early, so no decision can come with it in the same frame.
void download_info_buttons(const app::DownloadInfoState& s, const Palette& p, InfoOutcome& out) {
  FooterRow row;
  if (row.secondary(true, tr("add.cancel")) || escape_in_focused_dialog()) {
    out.cancel = true;
    return;
  }
  const bool ready = s.info && !trim_unicode_space(s.name).empty() && app::is_full_folder(s.folder);
  if (row.secondary(ready, tr("add.later"))) out.decision = InfoDecision::Later;
  if (row.accent(ready, tr("add.start_now"), p.accent)) out.decision = InfoDecision::StartNow;
  if (offers_zip_contents(s)) zip_contents_button(out, row);
}

}  // namespace

std::string info_file_name(std::string_view title, std::string_view probe_name, std::string_view hint) {
  if (std::string named = name_from_title(title, probe_name); !named.empty()) return named;
  if (probe_name.empty()) return std::string(hint);
  // The probe name "indirme" gives way to a hint but is kept when there is none.
  if (probe_name == "indirme" && !hint.empty()) return std::string(hint);
  return std::string(probe_name);
}

void take_probe_result(app::App& app, InfoOutcome& out) {
  // The caller must have checked that the dialog is open; this is dereferenced without a test.
  app::DownloadInfoState& s = *app.info_dialog;
  if (s.info || !s.probe) return;
  auto result = s.probe->take();
  // No answer yet: the next frame asks again.
  if (!result) return;
  if (!*result) {
    // A failed probe is always shown, with its error.
    s.note = result->error().fmt();
    // Clearing this is what makes the host draw the dialog, so the note is seen.
    s.confirm_without_asking = false;
    return;
  }
  ProbeInfo info = std::move(**result);
  s.name = info_file_name(s.info_title, info.name, s.suggested_name);
  std::string_view wanted = trim_unicode_space(s.info_folder);
  // The name has to be set first, because the destination folder is chosen from it.
  s.folder = wanted.empty() ? app.destination_folder(s.url, s.name).string() : std::string(wanted);
  // The name shown becomes the one that will be written ("a (2).bin" when "a.bin"
  // is taken) once its thread has answered (App::follow_info_name).
  s.info = std::move(info);
  // A folder that is no full path, or no name, is shown with its reason instead of being used.
  if (!app::is_full_folder(s.folder) || trim_unicode_space(s.name).empty()) s.confirm_without_asking = false;
  // With the flag still set the dialog is not drawn, so the decision has to come from here instead
  // of a button.
  if (s.confirm_without_asking) out.decision = InfoDecision::StartNow;
}

void download_info_dialog(app::DownloadInfoState& s, const Palette& p, InfoOutcome& out) {
  DialogBody body(kWidth);
  address_line(s.url, p);
  dialog_space(4);
  if (!s.info && !s.note.empty()) {
    colored_text(p.err, s.note);  // the probe failed
  } else if (!s.info) {
    probing_row(p);
    duplicate_notice(s, p);
  } else {
    download_info_grid(s, *s.info, p);
    duplicate_notice(s, p);
  }
  // Drawn after the grid, so the buttons judge the name and folder as edited in this frame.
  download_info_buttons(s, p, out);
}

}  // namespace kvd::ui

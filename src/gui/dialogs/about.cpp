// The About window: the program's name, version and build, a few facts, the
// links to the website, its privacy page and the licence notices.
#include <imgui.h>

#include <filesystem>

#include "base/program.h"
#include "base/version.h"
#include "gui/crash/build_info.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/dialogs/dialogs.h"
#include "gui/i18n/i18n.h"
#include "gui/logo/logo.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/memory.h"
#include "gui/toolkit/repaint.h"
#include "gui/toolkit/textures.h"

namespace kvd::ui {
namespace {

constexpr float kWidth = 520;
constexpr std::string_view kProduct = "Marlune Download Manager";
constexpr std::string_view kPublisher = "Marlune";
constexpr std::string_view kDeveloper = "Marlune";
constexpr std::string_view kRightsNotice = "© 2026 Marlune.";
constexpr std::string_view kNotices = "UCUNCU_TARAF.md";
constexpr double kCopyMarkSeconds = 2.0;
constexpr float kFooterRowHeight = 34;

// The same build stamp crash reports and feedback carry.
std::string build_line() {
  return tr("about.build") + " " + std::string(crash::build_date()) + " (" + std::string(crash::build_git()) + ")";
}

void icon() {
  // Rendered at twice the drawn size, which leaves detail for scaled displays.
  auto texture = named_texture("about-icon", [] { return render_app_icon(128); });
  if (texture) {
    ImGui::Image(*texture, ImVec2(64, 64));
  } else {
    // Takes the same space when there is no texture, so the text beside it does not move.
    ImGui::Dummy(ImVec2(64, 64));
  }
}

void build_row(app::App& app, const std::string& system, const Palette& p) {
  TextSize size(13);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 3));
  colored_text(p.sub, build_line());
  ImGui::SameLine();
  const ImGuiID id = ImGui::GetID("copied-at");
  const double now = ImGui::GetTime();
  // The time of the last copy is kept under this ID from frame to frame. A copy at 10.0 shows the
  // mark in place of the link until 12.0, so the link cannot be clicked meanwhile.
  if (auto at = stored_time(id); at && now - *at < kCopyMarkSeconds) {
    colored_text(p.ok, "✔");
    // Asked for again in each frame that shows the mark, so it may outlast its two seconds by a
    // fraction of a second.
    repaint().request_after(0.3);  // the mark goes on time
  } else if (link_text(tr("about.copy_info"))) {
    // Copies the same build line that is shown here, since version_info also calls build_line.
    app.desktop().set_clipboard_text(version_info(system));
    store_time(id, now);
  }
  ImGui::PopStyleVar();
}

void about_header(app::App& app, const std::string& system, const Palette& p) {
  icon();
  ImGui::SameLine(0, 6);
  // The group makes the lines one item beside the icon; without it the second line would start
  // back at the window's left edge.
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3));
  dialog_space(2);
  {
    TextSize size(22, true);
    // Passed with an explicit end because a string_view does not promise a terminating zero.
    ImGui::TextUnformatted(kProduct.data(), kProduct.data() + kProduct.size());
  }
  {
    TextSize size(15);
    ImGui::TextUnformatted((tr("about.version") + " " + VERSION).c_str());
  }
  build_row(app, system, p);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

void about_grid(const std::string& system, const Palette& p) {
  // end_grid belongs to a begin_grid that succeeded, so a failed one must leave before it.
  if (!begin_grid("##facts", 120, ImVec2(8, 2))) return;
  const std::pair<std::string, std::string> rows[] = {{tr("about.developer"), std::string(kDeveloper)},
                                                      {tr("about.company"), std::string(kPublisher)},
                                                      {tr("about.system"), system}};
  for (const auto& [key, value] : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    colored_text(p.sub, key);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(value.c_str());
  }
  end_grid();
}

void about_links(app::App& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(18, ImGui::GetStyle().ItemSpacing.y));
  if (link_text(tr("about.website"))) open_address(app, std::string(kWebsite));
  ImGui::SameLine();
  if (link_text(tr("crash.policy"))) open_address(app, privacy_address(current_language()));
  ImGui::SameLine();
  if (link_text(tr("about.third_party"))) app.desktop().open_file(notices_file(program_dir().value_or("")));
  ImGui::PopStyleVar();
}

void about_footer(app::App& app, bool& open, const Palette& p) {
  FooterRow row;
  // Closing only clears the caller's flag; the rest of this frame is still drawn.
  if (row.accent(true, tr("act.close"), p.accent)) open = false;
  // At the row's left edge, centred in its height; the check reports through its own window.
  const std::string label = tr("help.check_update");
  row.place_left();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the button in the row: one 26 high in the row of 34 moves down by 4.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (kFooterRowHeight - themed_button_size(label, false).y) / 2));
  if (secondary_button(true, label).clicked) app.start_update_check(true);
}

}  // namespace

std::string system_text() {
#if defined(__x86_64__)
  // Chosen when compiling, so it names the program's architecture and not the machine's: a 32-bit
  // x86 build says x86 on a 64-bit system too.
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
  constexpr std::string_view arch = "x86";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return "Linux " + std::string(arch);
}

std::string version_info(const std::string& system) {
  // Three lines: product with version, build, system. The system text is passed in, so the copy
  // matches what the dialog shows.
  return std::string(kProduct) + " " + VERSION + "\n" + build_line() + "\n" + system;
}

std::string privacy_address(std::string_view language) {
  // The page name is appended without a separator, so kWebsite has to end in a slash.
  std::string page = std::string(kWebsite) + "gizlilik.html";
  // Every language other than "tr" goes to the page's "#en" anchor; "de" does so as well.
  return language == "tr" ? page : page + "#en";
}

std::filesystem::path notices_file(const std::filesystem::path& program_folder) {
  // With an error code, a folder that cannot be read counts as not found instead of throwing. The
  // places are tried in order and the first hit wins.
  std::error_code ec;
  if (std::filesystem::exists(program_folder / kNotices, ec)) return program_folder / kNotices;
  const std::filesystem::path docs = program_folder / "docs" / kNotices;
  if (std::filesystem::exists(docs, ec)) return docs;
  // Installed: <prefix>/bin beside <prefix>/share/doc.
  const std::filesystem::path installed = program_folder.parent_path() / "share/doc/MarluneDownloadManager" / kNotices;
  // For a program in /usr/bin the parent is /usr. The folder must come without a trailing slash,
  // or parent_path would only strip that.
  if (std::filesystem::exists(installed, ec)) return installed;
  // Nothing was found: the docs path is returned all the same, so callers can get a path that does
  // not exist.
  return docs;
}

// The address is an argument of its own, and xdg-open picks the program that handles it.
void open_address(app::App& app, const std::string& address) { app.desktop().run_command({"xdg-open", address}); }

void about_dialog(app::App& app, const std::string& system, const Palette& p, bool& open) {
  // Lives until the function returns, so everything below is drawn inside it, in the order of the
  // calls.
  DialogBody body(kWidth);
  about_header(app, system, p);
  dialog_space(2);
  dialog_separator(6);
  ImGui::TextUnformatted(tr("about.text").c_str());
  dialog_space(2);
  about_grid(system, p);
  dialog_space(2);
  about_links(app);
  about_footer(app, open, p);
  dialog_space(4);
  // Holds to the end of the function, so the small text must come after all rows of normal size.
  TextSize size(kDialogSmallText);
  colored_text(p.sub, std::string(kRightsNotice) + " " + tr("about.rights"));
}

}  // namespace kvd::ui

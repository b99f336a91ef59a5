#include "gui/zip_ui/bulk_host.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "base/address.h"
#include "base/text.h"
#include "gui/grabber/addresses.h"
#include "gui/i18n/i18n.h"
#include "gui/jobs/names.h"
#include "gui/toolkit/placement.h"

namespace kvd::ui {
namespace {

constexpr double kNoticeSeconds = 9;
constexpr float kBulkMarginTop = 14, kBulkMarginBottom = 16;
constexpr float kBulkMarginMain = 10;  // from the main window's edges

// The window's own frame around the batch window's body; false when its close
// button was pressed.
bool show_bulk_window(app::App& app, const Palette& palette, app::BulkState& state, BulkOutputs& out) {
  bool open = true;
  // Centred, and at most the main window less a margin: in a small main window
  // the footer (Add to queue) and the title's close button stay in view.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(820.0f, vp->WorkSize.x - 2 * kBulkMarginMain),
                                  std::min(640.0f, vp->WorkSize.y - 2 * kBulkMarginMain)),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(640, 480), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22, kBulkMarginTop));
  const std::string name = tr("bulk.title") + "###toplu_indirme";
  keep_next_window_inside(name);
  const bool shown = ImGui::Begin(name.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  if (shown) {
    // ImGui pads top and bottom alike: the wider bottom margin comes off the
    // content's region, and off its scrolled end.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->ContentRegionRect.Max.y -= kBulkMarginBottom - kBulkMarginTop;
    window->WorkRect.Max.y -= kBulkMarginBottom - kBulkMarginTop;
    bulk_window(palette, state, app, out);
    window->DC.CursorMaxPos.y += kBulkMarginBottom - kBulkMarginTop;
  }
  ImGui::End();
  return open;
}

// The addresses that the grabber handed over join the chosen project's seen list.
void remember_added(app::BulkState& state, app::App& app, const std::vector<std::string>& added) {
  if (state.mode != app::BulkMode::Grabber || added.empty()) return;
  const std::string name(trim_unicode_space(state.project_name));
  bool known = false;
  for (const auto& p : state.projects) known = known || p.name == name;
  if (!known) return;
  for (const auto& url : added) state.seen.insert(address_without_password(url));
  ++state.seen_version;
  app.edit_grab_projects(
      [name, added](std::vector<store::GrabProject>& list) { return store::remember_seen_of(list, name, added); },
      nullptr);
}

}  // namespace

std::vector<std::string> add_bulk_addresses(app::App& app, const BulkAdd& add) {
  std::vector<app::App::NewDownload> batch;
  batch.reserve(add.addresses.size());
  for (const auto& url : add.addresses) {
    std::string name = jobs::safe_file_name(grabber::file_name_from_url(url));
    batch.push_back({url, app.destination_folder(url, name), std::move(name)});
  }
  const std::vector<std::uint64_t> ids = app.add_downloads(std::move(batch), false);
  std::vector<std::string> added;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] != 0) added.push_back(add.addresses[i]);
  // Every address refused for its folder: the card of that says it all.
  if (added.empty() && !add.addresses.empty()) return added;
  if (add.start) app.start_queue(app.shown_queue());
  app.toasts.push_back({std::nullopt, tr_with_u64("bulk.added", added.size()),
                        tr(add.start ? "status.queue_running" : "bulk.in_queue"), app.clock().frame_seconds(),
                        kNoticeSeconds, true});
  return added;
}

void bulk_window_step(app::App& app, const Palette& palette) {
  if (!app.bulk) return;
  app::BulkState state = std::move(*app.bulk);
  app.bulk.reset();
  // A new state: a field still being edited would write the old state's text into it.
  if (!state.projects_asked) ImGui::ClearActiveID();
  take_projects(state, app);
  collect_scan(state);
  collect_offline(state);
  BulkOutputs out;
  const bool open = show_bulk_window(app, palette, state, out);

  if (out.offline_start && !state.offline_folder) {
    // Asked off the drawing thread; the copy starts in the frame after the answer.
    state.offline_folder = std::make_shared<jobs::Slot<std::optional<std::filesystem::path>>>();
    app::FileChoice choice;
    choice.kind = app::FileChoice::Kind::Folder;
    app.ask_file(choice, [slot = state.offline_folder](std::optional<std::filesystem::path> folder) {
      slot->put(std::move(folder));
    });
  }
  start_offline_copy(state, app);

  if (out.replace) {
    app.bulk = std::move(*out.replace);  // the old state stops its work as it goes
    return;
  }
  if (out.add) {
    const std::vector<std::string> added = add_bulk_addresses(app, *out.add);
    remember_added(state, app, added);
    // Nothing could go where it was meant to: the window stays with its ticks.
    if (added.empty() && !out.add->addresses.empty()) {
      app.bulk = std::move(state);
      return;
    }
  } else if (open && !out.close) {
    app.bulk = std::move(state);
    return;
  }
  // Closed: by its button, by Cancel, or after an add.
  app.save_settings();
}

}  // namespace kvd::ui

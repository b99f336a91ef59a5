#include "gui/zip_ui/bulk_host.h"

#include <imgui.h>

#include <cfloat>

#include "gui/grabber/addresses.h"
#include "gui/i18n/i18n.h"
#include "gui/jobs/names.h"

namespace kvd::ui {
namespace {

constexpr double kNoticeSeconds = 9;

std::uint32_t shown_queue(const app::App& app) {
  return app.list_filter.kind == app::ListFilter::Kind::Queue ? app.list_filter.value : 0;
}

// The window's own frame; its body is the batch window's, which hands back its answers.
struct BulkAnswers {
  bool open = true;
  bool close = false;
  std::optional<BulkAdd> add;
};

BulkAnswers show_bulk_window(app::BulkState& /*state*/) {
  BulkAnswers answers;
  ImGui::SetNextWindowSize(ImVec2(820, 640), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(640, 480), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22, 14));
  const std::string name = tr("bulk.title") + "###toplu_indirme";
  if (ImGui::Begin(name.c_str(), &answers.open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    // The batch window's body (grabber, address patterns, lists) draws here and
    // fills `answers`; it comes with the link grabber.
  }
  ImGui::End();
  ImGui::PopStyleVar();
  return answers;
}

}  // namespace

void add_bulk_addresses(app::App& app, const BulkAdd& add) {
  std::vector<app::App::NewDownload> batch;
  batch.reserve(add.addresses.size());
  for (const auto& url : add.addresses) {
    std::string name = jobs::safe_file_name(grabber::file_name_from_url(url));
    batch.push_back({url, app.destination_folder(url, name), std::move(name)});
  }
  app.add_downloads(batch, false);
  const std::uint32_t queue = shown_queue(app);
  if (add.start) app.start_queue(queue);
  app.toasts.push_back({std::nullopt, tr_with_u64("bulk.added", add.addresses.size()),
                        tr(add.start ? "status.queue_running" : "bulk.in_queue"), app.clock().frame_seconds(),
                        kNoticeSeconds, true});
}

void bulk_window_step(app::App& app, const Palette& /*palette*/) {
  if (!app.bulk) return;
  app::BulkState state = std::move(*app.bulk);
  app.bulk.reset();
  BulkAnswers answers = show_bulk_window(state);
  if (answers.add) {
    add_bulk_addresses(app, *answers.add);
  } else if (answers.open && !answers.close) {
    app.bulk = std::move(state);
    return;
  }
  // Closed: by its button, by its body, or after an add.
  app.save_settings();
}

}  // namespace kvd::ui

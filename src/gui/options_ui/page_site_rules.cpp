#include <imgui.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/folder_text.h"
#include "gui/options_ui/number_field.h"
#include "gui/options_ui/page_parts.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/pages.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/tooltip.h"
#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

struct CardContext {
  const Palette& palette;
  bool& changed;
  std::optional<std::size_t>& remove;
  int generation;
  // Where the folder chooser starts.
  const std::filesystem::path& download_folder;
  app::App& app;
};

void grid_label(const Palette& p, const char* key) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  sub_text(p, 0, tr(key));
  ImGui::TableNextColumn();
}

// Moves on whenever the list is found shorter than in the frame before: rules
// after a removed one have new places.
int list_generation(std::size_t count) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID count_id = ImGui::GetID("##rule_count"), generation_id = ImGui::GetID("##rule_generation");
  int generation = storage->GetInt(generation_id, 0);
  if (static_cast<std::size_t>(storage->GetInt(count_id, 0)) > count) storage->SetInt(generation_id, ++generation);
  storage->SetInt(count_id, static_cast<int>(count));
  return generation;
}

// Where a chosen folder lands: the rule's place while no rule has left the list
// since Browse was clicked; its site may be edited meanwhile.
std::string pick_target(std::size_t index, int generation) {
  return "site_rule/" + std::to_string(index) + "/" + std::to_string(generation);
}

void site_line(CardContext& c, store::SiteRule& rule, std::size_t index) {
  grid_label(c.palette, "sr.site");
  if (line_field("##site", rule.site, 260, "*.example.com")) c.changed = true;
  ImGui::SameLine(0, 8);
  sub_text(c.palette, 0, tr("sr.speed"));
  ImGui::SameLine();
  const std::string shown = kbs_formatter(tr("sr.speed_off"))(static_cast<double>(rule.speed_kb));
  if (number_field("##speed", rule.speed_kb, 0, 10000000, 10, shown, 130).changed) c.changed = true;
  const float button = ImGui::GetFrameHeight();
  to_right_end(button);
  if (ImGui::Button("\xE2\x9C\x96##remove", ImVec2(button, button))) c.remove = index;
  item_tooltip(tr("act.remove"));
}

void rule_card(CardContext& c, store::SiteRule& rule, std::size_t index) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  constexpr float kMargin = 10;
  ImGui::SetCursorScreenPos(ImVec2(top.x + kMargin, top.y + kMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
  const std::string grid = "##site_rule_" + std::to_string(index);
  if (ImGui::BeginTable(grid.c_str(), 2, ImGuiTableFlags_SizingFixedFit, ImVec2(width - 2 * kMargin, 0))) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("editor", ImGuiTableColumnFlags_WidthStretch);
    site_line(c, rule, index);
    grid_label(c.palette, "sr.ua");
    if (line_field("##ua", rule.user_agent, -1, tr("sr.default"))) c.changed = true;
    grid_label(c.palette, "sr.referer");
    if (line_field("##referer", rule.referer, -1, "https://")) c.changed = true;
    grid_label(c.palette, "sr.folder");
    const std::string key = pick_target(index, c.generation);
    std::string folder = folder_field_text(c.app.folder_drafts, key, rule.folder);
    if (line_field("##folder", folder, ImGui::GetContentRegionAvail().x - 90, tr("sr.default")) &&
        take_folder_text(c.app.folder_drafts, key, folder, BlankFolder::General)) {
      rule.folder = folder;
      c.changed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("opt.browse").c_str())) c.app.choose_folder(key, c.download_folder);
    if (!folder_text_usable(folder, BlankFolder::General)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TableNextColumn();
      colored_text(c.palette.err, tr("err.folder_relative"));
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  const ImVec2 bottom(top.x + width, ImGui::GetItemRectMax().y + kMargin);
  ImGui::GetWindowDrawList()->AddRect(top, bottom, im_u32(c.palette.line), 6, 0, 1);
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, bottom.y - top.y));
}

}  // namespace

void site_rules_page(PageContext& c) {
  auto& rules = c.app.settings.site_rules;
  sub_text(c.palette, 13, tr("sr.hint"), true);
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));

  const std::filesystem::path download_folder = c.app.settings.folder;
  std::optional<std::size_t> remove;
  CardContext card{c.palette, c.flags.changed, remove, list_generation(rules.size()), download_folder, c.app};
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // The chooser answers on its own thread; the folder is taken here, by the frame.
    if (auto folder = c.app.folder_picks->take(pick_target(i, card.generation))) {
      rules[i].folder = folder->string();
      drop_folder_text(c.app.folder_drafts, pick_target(i, card.generation));
      c.flags.changed = true;
    }
    ImGui::PushID(static_cast<int>(i));
    rule_card(card, rules[i], i);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  }
  if (remove) {
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(*remove));
    c.flags.changed = true;
  }
  if (ImGui::Button(tr("opt.add_row").c_str())) {
    rules.push_back(store::SiteRule{});
    c.flags.changed = true;
  }
}

}  // namespace kvd::ui

/*
 * Draws a card for each site rule and edits the rules in place. A rule is known only by its
 * position, so the folder drafts and the waiting folder choosers refer to it by index and must be
 * moved whenever a rule is removed. Each frame first takes the choosers' answers, then draws the
 * cards, then applies a removal and an addition, and last records the rule count. The next frame
 * compares against that count to notice rules that went away outside this page.
 */
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Made anew for each frame and holding only references, so what it refers to must outlive the
// drawing of the cards.
struct CardContext {
  const Palette& palette;
  bool& changed;
  // Filled by a card's cross and acted on after the last card is drawn.
  std::optional<std::size_t>& remove;
  // Where the folder chooser starts.
  const std::filesystem::path& download_folder;
  app::App& app;
};

// Leaves the cursor in the second column, so the next widget drawn becomes the row's editor.
void grid_label(const Palette& p, const char* key) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  sub_text(p, 0, tr(key));
  ImGui::TableNextColumn();
}

// Named by serial, not by index: the index can change while the chooser is open, and two choosers
// opened for one rule still need separate answers.
std::string pick_target(std::uint64_t serial) { return "site_rule/" + std::to_string(serial); }

// The text a rule's folder field keeps while it is no full path; it moves with its rule.
std::string draft_key(std::size_t index) { return "site_rule_folder/" + std::to_string(index); }

// The prefix test leaves drafts of other fields in the same map untouched.
void drop_rule_drafts(app::FolderDrafts& drafts) {
  std::erase_if(drafts, [](const auto& d) { return d.first.starts_with("site_rule_folder/"); });
}

// Browse on the rule at `index`: its answer comes back under a target of its own.
void choose_rule_folder(app::App& app, std::size_t index, const std::filesystem::path& start) {
  app::RulePicks& picks = app.site_rule_picks;
  const std::uint64_t serial = picks.next_serial++;
  picks.waiting.push_back({serial, index});
  app.choose_folder(pick_target(serial), start);
}

// The chooser answers on its own thread; the folder is taken here, by the frame,
// for the rule it was asked for wherever that rule now is; its site may have been
// edited meanwhile.
void take_rule_folders(app::App& app, std::vector<store::SiteRule>& rules, bool& changed) {
  app::RulePicks& picks = app.site_rule_picks;
  // Shorter than the page left it, and not by its own cross: which rule went is
  // not known, so no waiting answer is trusted with a place.
  if (rules.size() < picks.rules) {
    // The entries stay in the list without a rule, so that their answers are still collected and
    // then discarded.
    for (auto& w : picks.waiting) w.rule.reset();
    drop_rule_drafts(app.folder_drafts);
  }
  // The predicate does the work as well: it returns false while no answer is there, which keeps
  // the entry waiting, and true once the answer is taken, whether or not a rule was left to
  // receive it.
  std::erase_if(picks.waiting, [&](const app::RulePicks::Waiting& w) {
    auto folder = app.folder_picks->take(pick_target(w.serial));
    if (!folder) return false;
    if (w.rule && *w.rule < rules.size()) {
      rules[*w.rule].folder = folder->string();
      // A half-typed text kept for this rule would otherwise stand in for the folder just chosen.
      drop_folder_text(app.folder_drafts, draft_key(*w.rule));
      changed = true;
    }
    return true;
  });
}

// The rules after a removed one move up a place, and their choosers' answers with them.
void remove_rule(app::App& app, std::vector<store::SiteRule>& rules, std::size_t index) {
  rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(index));
  drop_folder_text(app.folder_drafts, draft_key(index));
  // The list is already one shorter, so `<=` reaches the old last index. With four rules and index
  // 1 removed, the size is 3 and the drafts of 2 and 3 become those of 1 and 2. Going upwards,
  // each new key has been freed before it is needed.
  for (std::size_t i = index + 1; i <= rules.size(); ++i) {
    // Extracting the node lets its key be changed and its text kept; a rule without a draft gives
    // an empty node and is passed over.
    if (auto draft = app.folder_drafts.extract(draft_key(i))) {
      draft.key() = draft_key(i - 1);
      app.folder_drafts.insert(std::move(draft));
    }
  }
  for (auto& w : app.site_rule_picks.waiting) {
    if (!w.rule) continue;
    // With index 1 removed, a chooser waiting for rule 1 loses its rule and one waiting for rule 3
    // now waits for rule 2.
    if (*w.rule == index) {
      w.rule.reset();
    } else if (*w.rule > index) {
      --*w.rule;
    }
  }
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
  // Only noted here: erasing now would leave `rule` dangling for the rest of the card and upset
  // the page's loop.
  if (ImGui::Button("\xE2\x9C\x96##remove", ImVec2(button, button))) c.remove = index;
  item_tooltip(tr("act.remove"));
}

// The card's height is known only after its table is laid out, so the content goes first, inset by
// the margin, and the border is drawn around it afterwards.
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
    if (address_field(rule.referer, [](std::string& shown) { return line_field("##referer", shown, -1, "https://"); }))
      c.changed = true;
    grid_label(c.palette, "sr.folder");
    const std::string key = draft_key(index);
    std::string folder = folder_field_text(c.app.folder_drafts, key, rule.folder);
    // The text is offered to take_folder_text only when edited, and the rule's folder changes only
    // if that accepts it.
    if (line_field("##folder", folder, ImGui::GetContentRegionAvail().x - 90, tr("sr.default")) &&
        take_folder_text(c.app.folder_drafts, key, folder, BlankFolder::General)) {
      rule.folder = folder;
      c.changed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("opt.browse").c_str())) choose_rule_folder(c.app, index, c.download_folder);
    // Tests this frame's text, so the warning follows the typing at once; the skipped first column
    // lines it up under the field.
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
  // Back to the top to claim the whole card as one item, so that what follows starts below the
  // border and not below the table.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, bottom.y - top.y));
}

}  // namespace

void site_rules_page(PageContext& c) {
  auto& rules = c.app.settings.site_rules;
  sub_text(c.palette, 13, tr("sr.hint"), true);
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));

  // A named local, because the card context keeps a reference to it through the loop.
  const std::filesystem::path download_folder = c.app.settings.folder;
  std::optional<std::size_t> remove;
  CardContext card{c.palette, c.flags.changed, remove, download_folder, c.app};
  // Ahead of the cards, so a folder that has arrived is shown in this same frame.
  take_rule_folders(c.app, rules, c.flags.changed);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    rule_card(card, rules[i], i);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  }
  if (remove) {
    remove_rule(c.app, rules, *remove);
    c.flags.changed = true;
  }
  if (ImGui::Button(tr("opt.add_row").c_str())) {
    rules.push_back(store::SiteRule{});
    c.flags.changed = true;
  }
  // Counted after the page's own removal and addition, so neither is taken for a change made
  // elsewhere.
  c.app.site_rule_picks.rules = rules.size();
}

}  // namespace kvd::ui

/*
 * Draws the filter column from scratch every frame and applies its clicks only afterwards. Rows
 * write into a working copy of the list filter and queue menus write into a choice, so the queue
 * list stays as it is while it is being walked; renaming, deleting, creating, the new filter and
 * queue starts and stops follow in that order. The counts come from the rows noted in the
 * TableState shared with the table, and are kept there until those rows or the queue ids change.
 */
#include "gui/main_window/side_panel.h"

#include <imgui.h>

#include <algorithm>

#include "gui/i18n/i18n.h"
#include "gui/main_window/menu_bar.h"
#include "gui/store/settings.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/repaint.h"

namespace kvd::ui {
namespace {

using Filter = app::ListFilter;
using Kind = app::ListFilter::Kind;
using store::ItemStatus;

// The value tells filters apart only for a category or a queue; for the other kinds it is ignored,
// so two All filters match whatever values they carry.
bool same(const Filter& a, const Filter& b) {
  if (a.kind != b.kind) return false;
  return (a.kind != Kind::Category && a.kind != Kind::Queue) || a.value == b.value;
}

constexpr float kRowHeight = 26;

struct Row {
  Filter filter;
  IconKind icon;
  std::string label;
  std::size_t count;
  // Shifts the icon and the label only; the background and the count stay at the row's edges.
  float indent;
};

// One selectable row; a click makes its filter the working one.
bool sidebar_row(const Row& row, Filter& working, const Palette& p) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 top = ImGui::GetCursorScreenPos();
  ImVec2 size(ImGui::GetContentRegionAvail().x, kRowHeight);
  ImVec2 bottom(top.x + size.x, top.y + size.y);
  // Every row's button is named "##row", so kind and value make the ID unique: category 0 and
  // queue 0 differ by the kind pushed first.
  ImGui::PushID(static_cast<int>(row.filter.kind));
  ImGui::PushID(static_cast<int>(row.filter.value));
  // Taken while both parts are still pushed, so that it names this row alone; it keys the
  // animations below.
  ImGuiID id = ImGui::GetID("##row");
  bool clicked = ImGui::InvisibleButton("##row", size);
  ImGui::PopID();
  ImGui::PopID();
  // Worked out before this row's click is applied, so a clicked row starts to light up on the next
  // frame, while rows drawn after it already see the new filter.
  bool selected = same(working, row.filter);
  float s = animate_bool(id, selected, 0.2f);
  // The hover fade needs a key of its own, or it would share its progress with the selection fade.
  float h = animate_bool(id + 1, ImGui::IsItemHovered(), 0.12f);
  if (h > 0) dl->AddRectFilled(top, bottom, im_u32(color_from_rgb(p.hover, 0.8f * h)), p.rounding);
  if (s > 0) {
    dl->AddRectFilled(top, bottom, im_u32(color_from_rgb(p.selection, s)), p.rounding);
    // The accent strip grows downward with the fade: at s = 0.5 it is (26 - 8) * 0.5 = 9 pixels
    // tall, at 1 it is 18, leaving 4 pixels free above and below.
    dl->AddRectFilled(ImVec2(top.x, top.y + 4), ImVec2(top.x + 3, top.y + 4 + (kRowHeight - 8) * s), im_u32(p.accent),
                      2);
  }
  float centre = top.y + kRowHeight / 2;
  Color a = selected ? p.accent : mix_color(p.sub, p.accent, 0.35f * h);
  Color b = selected ? p.accent2 : mix_color(p.sub, p.accent2, 0.5f);
  ImVec2 icon(top.x + 18 + row.indent, centre);
  paint_icon(dl, ImVec2(icon.x - 7.5f, icon.y - 7.5f), ImVec2(icon.x + 7.5f, icon.y + 7.5f), row.icon, a, b);
  dl->AddText(ui_font(13.0f), 13.0f, ImVec2(top.x + row.indent + 32, centre - 6.5f), im_u32(p.text),
              row.label.c_str());
  // A count of zero draws no number. Others are measured first, so that they end 8 pixels short of
  // the right edge whatever their digits.
  if (row.count != 0) {
    std::string n = std::to_string(row.count);
    float w = ui_font(11.5f)->CalcTextSizeA(11.5f, 1e9f, 0, n.c_str()).x;
    dl->AddText(ui_font(11.5f), 11.5f, ImVec2(bottom.x - 8 - w, centre - 5.75f), im_u32(p.sub), n.c_str());
  }
  if (clicked) working = row.filter;
  return clicked;
}

// What the queue menus asked for, held until the loop over the queues has ended.
struct QueueMenuChoice {
  Actions start_stop;  // carried out right after the panel
  std::optional<std::uint32_t> rename, remove;
};

// Start and stop take opposite conditions from `running`; rename and delete depend on the queue
// not being 0, the main queue. Nothing is carried out here, a click only fills `choice`.
void queue_context_menu(std::uint32_t queue, bool running, const Palette& p, QueueMenuChoice& choice) {
  if (menu_item_with_icon(!running, IconKind::queue_start, tr("act.start_queue"), "", p.accent, p.accent2)) {
    choice.start_stop.push_back(act::StartQueue{queue});
    ImGui::CloseCurrentPopup();
  }
  if (menu_item_with_icon(running, IconKind::queue_stop, tr("act.stop_queue"), "", p.accent, p.accent2)) {
    choice.start_stop.push_back(act::StopQueue{queue});
    ImGui::CloseCurrentPopup();
  }
  menu_separator();
  if (menu_item_with_icon(queue != 0, IconKind::pencil, tr("queue.rename"), "", p.accent, p.accent2)) {
    choice.rename = queue;
    ImGui::CloseCurrentPopup();
  }
  if (menu_item_with_icon(queue != 0, IconKind::remove, tr("queue.delete"), "", p.accent, p.accent2)) {
    choice.remove = queue;
    ImGui::CloseCurrentPopup();
  }
}

void save(app::App& app) { app.save_settings(); }

// Null when no queue has this id. The pointer leads into the settings' vector, so adding or
// erasing queues ends its use.
const store::Queue* user_queue(const app::App& app, std::uint32_t id) {
  for (const auto& q : app.settings.queues)
    if (q.id == id) return &q;
  return nullptr;
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// The counts for the rows as last noted, made again when they or the queues changed.
const SidePanelCounts& counts_of(const app::App& app, TableState& table) {
  // The ids are half of the cache key: a queue added or deleted changes the counts' shape even
  // when no row changed. Names are left out, so a rename alone recounts nothing.
  std::vector<std::uint32_t> queue_ids;
  for (const auto& [id, name] : queue_choices(app.settings)) queue_ids.push_back(id);
  if (table.counts_from && table.counts_from->first == table.rows_changed && table.counts_from->second == queue_ids)
    return table.counts;
  SidePanelCounts& c = table.counts;
  c = {};
  // Each queue gets an entry even if it stays at zero. A row whose queue has no entry still counts
  // under all, its category and its status.
  for (auto id : queue_ids) c.queues.emplace_back(id, 0);
  for (const auto& row : table.rows) {
    ++c.all;
    // Clamped so that a category number above 5 lands in the last slot instead of past it: 9
    // counts as 5.
    ++c.categories[std::min<std::uint8_t>(row.category, 5)];
    ++(row.status == ItemStatus::Done ? c.finished : c.unfinished);
    // The queue number of a row that is not in a queue is not looked at.
    if (!row.in_queue) continue;
    for (auto& [id, n] : c.queues)
      if (id == row.queue) ++n;
  }
  table.counts_from.emplace(table.rows_changed, std::move(queue_ids));
  return c;
}

}  // namespace

// Notes the list without the once-per-frame shortcut, so a caller gets counts for the list as it
// is at the call.
const SidePanelCounts& side_panel_counts(const app::App& app, TableState& table) {
  note_list(app, table);
  return counts_of(app, table);
}

// The new id is one above the highest in use, so queues 1 and 4 give 5 and the gaps stay unused;
// with no queues it is 1, as 0 is the main queue.
void create_queue(app::App& app) {
  std::uint32_t id = 1;
  for (const auto& q : app.settings.queues) id = std::max(id, q.id + 1);
  store::Queue q;
  q.id = id;
  // The number in the name is one more than the id: queue 1 is named with a 2.
  q.name = tr_with_u32("queue.default_name", id + 1);
  q.parallel = 2;
  app.settings.queues.push_back(q);
  save(app);
  app.queue_rename = app::QueueRename{id, q.name};
  app.list_filter = {Kind::Queue, id};
}

// The erase has to come first, since only then does the queue count as missing for
// forget_missing_queues; saving comes after both. Id 0 is turned away before anything changes.
void delete_queue(app::App& app, std::uint32_t id) {
  if (id == 0) return;
  std::erase_if(app.settings.queues, [&](const store::Queue& q) { return q.id == id; });
  app.forget_missing_queues();
  save(app);
  app.dirty = true;
}

void side_panel(app::App& app, const Palette& p, TableState& table) {
  Filter working = app.list_filter;
  // Passing true shares one look at the list with the table drawn in the same frame.
  note_list(app, table, true);
  const SidePanelCounts& counts = counts_of(app, table);
  // Indexed by category number, which is also the filter's value and the index of the icon and the
  // count, so the order must match the numbers in the noted rows.
  static constexpr const char* kCategoryKeys[6] = {"cat.compressed", "cat.documents", "cat.music",
                                                   "cat.programs",   "cat.video",     "cat.other"};
  // With no vertical spacing the rows touch, leaving no dead strip between them for the mouse;
  // gap() puts space where it is wanted.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  sidebar_row({{Kind::All, 0}, IconKind::tray_arrow, tr("cat.all"), counts.all, 0}, working, p);
  for (std::uint32_t k = 0; k < 6; ++k)
    sidebar_row({{Kind::Category, k}, category_icon(static_cast<int>(k)), tr(kCategoryKeys[k]), counts.categories[k],
                 14},
                working, p);
  gap(4);
  sidebar_row({{Kind::Unfinished, 0}, IconKind::half_circle, tr("cat.unfinished"), counts.unfinished, 0}, working, p);
  sidebar_row({{Kind::Finished, 0}, IconKind::check, tr("cat.finished"), counts.finished, 0}, working, p);
  gap(4);
  ImGui::PushFont(ui_font(11.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(p.sub));
  ImGui::TextUnformatted(tr("cat.queues").c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();

  QueueMenuChoice choice;
  for (const auto& [id, name] : queue_choices(app.settings)) {
    bool running = app.running_queues.contains(id);
    // The label changes as the queue starts and stops, but the row's ID comes from its filter, so
    // its animations carry on.
    std::string label = running ? name + "  \xE2\x96\xB6" : name;
    sidebar_row({{Kind::Queue, id}, IconKind::list, label, counts.in_queue(id), 0}, working, p);
    // The popups share one name, so the queue id keeps their menus apart.
    ImGui::PushID(static_cast<int>(id));
    ImGui::SetNextWindowSizeConstraints(ImVec2(240, 0), ImVec2(240, FLT_MAX));
    // Belongs to the last item submitted, the row's button; another item placed in between would
    // take over the right click.
    if (ImGui::BeginPopupContextItem("##queue_menu")) {
      queue_context_menu(id, running, p, choice);
      ImGui::EndPopup();
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  gap(4);
  ImGui::PushFont(ui_font(12.0f));
  bool create = frameless_button(("+ " + tr_with("queue.new", "")).c_str(), p.sub, ImGui::GetStyle().FramePadding);
  ImGui::PopFont();

  // The queue is looked up again for its current name; if it is gone, no rename is requested.
  if (choice.rename) {
    if (const store::Queue* q = user_queue(app, *choice.rename)) app.queue_rename = app::QueueRename{q->id, q->name};
  }
  if (choice.remove) {
    delete_queue(app, *choice.remove);
    // A deleted queue cannot stay the filter, so the view falls back to the main queue.
    if (working.kind == Kind::Queue && working.value == *choice.remove) working = {Kind::Queue, 0};
  }
  if (create) {
    create_queue(app);
    // create_queue has already selected the new queue in the app; without this copy the next step
    // would put the old filter back.
    working = app.list_filter;
  }
  if (!same(working, app.list_filter)) app.list_filter = working;
  if (!choice.start_stop.empty()) run_ui_actions(app, std::move(choice.start_stop));
}

}  // namespace kvd::ui

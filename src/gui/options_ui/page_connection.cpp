// How a download uses the network: connections per file and per server, files at
// once, retries, time-out and the renewal of slow connections. Running downloads
// keep the options they started with.
#include <imgui.h>

#include <array>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/per_server_table.h"
#include "gui/widgets/pills.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {
namespace {

// Pairs each number with its decimal text as the pill's label, so 16 becomes {16, "16"}. The order
// of the input is the order of the pills.
template <std::size_t N>
std::array<Choice<std::uint64_t>, N> number_choices(const std::array<std::uint64_t, N>& values) {
  std::array<Choice<std::uint64_t>, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = {values[i], std::to_string(values[i])};
  return out;
}

}  // namespace

void connection_page(PageContext& c) {
  store::Settings& s = c.app.settings;
  const Palette& p = c.palette;
  bool& changed = c.flags.changed;
  // The 6 has to be written out, because N cannot be deduced from a braced list; it must grow with
  // the list. Both arrays stay alive in this function while the spans in the rows below point at
  // them.
  const auto connections = number_choices<6>({1, 2, 4, 8, 16, 32});
  const auto parallel = number_choices<6>({1, 2, 3, 4, 5, 8});
  if (setting_row(tr("opt.connections"), tr("opt.connections.hint"), p,
                  [&] { return choice_pills(p, s.connections, std::span<const Choice<std::uint64_t>>(connections)); }))
    changed = true;
  if (setting_row(tr("opt.auto_conns"), tr("opt.auto_conns.hint"), p,
                  [&] { return toggle_switch(p, s.auto_connections, "##auto_connections"); }))
    changed = true;
  if (setting_row(tr("opt.parallel"), tr("opt.parallel.hint"), p,
                  [&] { return choice_pills(p, s.parallel, std::span<const Choice<std::uint64_t>>(parallel)); }))
    changed = true;
  // The table reports edits through the changed reference, so the row's own result is not needed.
  setting_row(tr("opt.server_limits"), tr("opt.server_limits.hint"), p,
              [&] { server_limits_table(s.server_limits, changed); });
  setting_row(tr("opt.retries"), tr("opt.retries.hint"), p, [&] {
    ImGui::SetNextItemWidth(160);
    // The lambda returns nothing, so the edit is noted inside it; here the range is 1 to 100.
    if (drag_number("##retries", s.retries, 1, 100)) changed = true;
  });
  setting_row(tr("opt.timeout"), tr("opt.timeout.hint"), p, [&] {
    ImGui::SetNextItemWidth(160);
    // Limited to 5 to 600, with the translated unit as a suffix after a space.
    if (drag_number("##timeout", s.timeout_s, 5, 600, " " + tr("unit.sec"))) changed = true;
  });
  if (setting_row(tr("opt.watchdog"), tr("opt.watchdog.hint"), p,
                  [&] { return toggle_switch(p, s.watchdog, "##watchdog"); }))
    changed = true;
}

}  // namespace kvd::ui

/*
 * Holds the fixed table of actions, finds entries in it by id, and cleans button lists before they
 * are stored. An edit goes through begin, the changes made to the list it returns, then end; both
 * compare clean forms with the stored list, so an unfinished edit survives between frames.
 */
#include "gui/widgets/toolbar_items.h"

#include <algorithm>
#include <array>

namespace kvd {
namespace {

// The table order is not the icon order: the limiter and the grabber cross.
constexpr std::array<ToolbarAction, 15> kActions{{
    {"add", IconKind::add, "act.add_url"},
    {"resume", IconKind::play, "act.resume"},
    {"stop", IconKind::stop, "act.stop"},
    {"stop_all", IconKind::stop_all, "act.stop_all"},
    {"remove", IconKind::remove, "act.remove"},
    {"delete_done", IconKind::delete_done, "act.delete_completed"},
    {"options", IconKind::gear, "act.options"},
    {"scheduler", IconKind::clock, "act.scheduler"},
    {"queue_start", IconKind::queue_start, "act.start_queue"},
    {"queue_stop", IconKind::queue_stop, "act.stop_queue"},
    {"limiter", IconKind::gauge, "act.speed_limiter"},
    {"grabber", IconKind::globe, "act.grabber"},
    {"batch", IconKind::tray_arrow, "act.batch"},
    {"batch_clip", IconKind::document, "act.batch_clip"},
    {"redownload", IconKind::download, "act.redownload"},
}};

}  // namespace

std::span<const ToolbarAction> toolbar_actions() { return kActions; }

std::optional<ToolbarAction> toolbar_action(std::string_view id) {
  for (const auto& a : kActions)
    if (a.id == id) return a;
  return std::nullopt;
}

std::vector<std::string> normalize_toolbar(std::span<const std::string> list) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    if (entry == kToolbarSeparator) {
      // Tested against what was kept, not against the input: in add, |, unknown, |, stop the
      // second separator goes too.
      if (!out.empty() && out.back() != kToolbarSeparator) out.push_back(entry);
    } else if (entry.size() != 1 && toolbar_action(entry) && std::find(out.begin(), out.end(), entry) == out.end()) {
      out.push_back(entry);
    }
  }
  while (!out.empty() && out.back() == kToolbarSeparator) out.pop_back();
  return out;
}

std::vector<std::string>& ToolbarEdit::begin(const std::vector<std::string>& stored) {
  // A working list of add, | cleans to add and so matches a stored add: the trailing separator
  // stays. The returned reference holds until close().
  if (!working_ || normalize_toolbar(*working_) != stored) working_ = normalize_toolbar(stored);
  return *working_;
}

bool ToolbarEdit::end(std::vector<std::string>& stored) {
  // Without a begin there is no working list, and `stored` is left as it is.
  std::vector<std::string> clean = working_ ? normalize_toolbar(*working_) : stored;
  if (clean == stored) return false;
  stored = std::move(clean);
  return true;
}

}  // namespace kvd

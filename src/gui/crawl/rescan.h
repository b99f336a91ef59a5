#pragma once
// The automatic rescan of a saved grab project: the project's crawl, then its
// filters (seen addresses, include and exclude, file types, size range). It runs on
// a thread of its own with copies of everything; only the result slot is shared.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/crawl/crawl.h"
#include "gui/store/grab.h"

namespace kvd::crawl {

// At most this many links are probed for the size range, one after another.
inline constexpr std::size_t kMaxRescanProbes = 500;

// The file types of the capture setting: split at blanks, commas and semicolons,
// leading dots removed, lower-cased; empty pieces dropped.
std::vector<std::string> capture_types(std::string_view capture_exts);

// The address's file name has an extension, and it is one of `types`.
bool has_listed_type(std::string_view url, const std::vector<std::string>& types);

struct RescanRequest {
  store::GrabProject project;
  std::vector<std::string> types;  // for only_types
};

// The project's new links. Every fetch and probe gets the options of its own
// address, so the project site's login never goes to another host.
ScanOutcome auto_rescan(const RescanRequest& request, const OptionsFor& options_for);

// The body of the rescan's thread: the outcome into the slot, then a repaint.
void auto_rescan_thread(RescanRequest request, OptionsFor options_for, std::function<void()> repaint,
                        std::shared_ptr<ScanSlot> slot);

}  // namespace kvd::crawl

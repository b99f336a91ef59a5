#pragma once
// The target side of XDND (version 5) on an X connection of our own: a hidden
// proxy window takes the messages meant for the main window.
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "gui/app/drops.h"

namespace kvd::dragdrop {

// What one offered type gives, in the order the types are tried.
struct OfferedType {
  std::string name;
  enum class Kind { MozUrl, UriList, Utf8Text, Latin1Text } kind;
};
const std::vector<OfferedType>& accepted_types();

// The item that the bytes of one type stand for; nothing when they hold nothing
// to drop (white space only, no entries).
std::optional<app::DroppedItem> item_from_bytes(OfferedType::Kind kind, std::string_view bytes);

class XdndReceiver {
 public:
  // Nothing when the display cannot be opened.
  static std::unique_ptr<XdndReceiver> start(unsigned long target_window, std::shared_ptr<app::DropQueue> queue);
  ~XdndReceiver();
  XdndReceiver(const XdndReceiver&) = delete;
  XdndReceiver& operator=(const XdndReceiver&) = delete;

 private:
  struct Impl;
  explicit XdndReceiver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvd::dragdrop

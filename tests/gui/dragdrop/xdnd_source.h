#pragma once
// The source side of an XDND drag, for tests: owns XdndSelection, speaks to the
// window the target's XdndProxy names, and serves the offered bytes.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvd::test {

using Offer = std::vector<std::pair<std::string, std::string>>;

class XdndSource {
 public:
  XdndSource();
  ~XdndSource();
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  // The window the messages go to: the target's proxy when it names one that names itself.
  unsigned long receiver(unsigned long target);
  // Enter and one position; whether the target's status accepts. `status_from` is
  // the window its status names.
  bool enter(unsigned long target, const Offer& offer, unsigned long* status_from = nullptr);
  void leave();
  // Drops, serves what the target asks for, and gives the finished message's verdict;
  // false too when no finished message came.
  bool drop();

  // Bytes above this size go in pieces of this size (INCR), as large selections do.
  std::size_t incr_above = 1 << 20;
  std::size_t pieces_sent = 0;  // of incremental transfers

  std::vector<std::string> requested;  // the types the target read, in order
  std::vector<std::string> missing;    // messages waited for in vain

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvd::test

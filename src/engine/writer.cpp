/*
 * Queues filled buffers and writes them to a file or other sink without a thread of its own:
 * whichever caller pumps, waits or needs a buffer does the writing, one thread at a time. A buffer
 * goes from lend through submit to the queue, and is free again once both its lease and its queued
 * jobs have let go. mutex_ guards this state and is released during the write itself. The first
 * error sticks, and later jobs are recorded as lost.
 */
#include "engine/writer.h"

#include <algorithm>

namespace kvd {

// Plans for two buffers per connection: 8 connections get a sixteenth of the budget each at most.
// The floor wins even if that exceeds the share.
std::size_t writer_buffer_size(std::size_t wanted, std::size_t connections) {
  constexpr std::size_t SMALLEST = 16384;
  std::size_t fair = DOWNLOAD_BUFFER_BUDGET / (2 * std::max<std::size_t>(1, connections));
  return std::max(SMALLEST, std::min(wanted, fair));
}

// The sink keeps a reference, so the file must outlive the writer.
FileWriter::FileWriter(const File& file, std::size_t buffer_size, std::size_t budget)
    : FileWriter([&file](std::uint64_t offset,
                         std::span<const unsigned char> bytes) { return file.write_at(offset, bytes); },
                 buffer_size, budget) {}

FileWriter::FileWriter(Sink sink, std::size_t buffer_size, std::size_t budget)
    : sink_(std::move(sink)), buffer_size_(std::max<std::size_t>(1, buffer_size)) {
  slots_.resize(std::max<std::size_t>(2, budget / buffer_size_));
  // Filled backwards so that slot 0 is lent first; slots that are never needed never allocate
  // memory.
  for (std::size_t k = slots_.size(); k-- > 0;) free_.push_back(k);
}

FileWriter::Lease& FileWriter::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    give_back();
    writer_ = std::exchange(other.writer_, nullptr);
    slot_ = other.slot_;
  }
  return *this;
}

// Takes mutex_ itself, so it must not be called with that lock held.
void FileWriter::Lease::give_back() {
  if (!writer_) return;
  std::lock_guard lock(writer_->mutex_);
  writer_->drop_use(slot_);
  writer_ = nullptr;
}

std::span<unsigned char> FileWriter::Lease::data() const {
  return {writer_->slots_[slot_].data.get(), writer_->buffer_size_};
}

FileWriter::Lease FileWriter::lend() {
  std::unique_lock lock(mutex_);
  // Holds a fast reader back. It loops because a drained buffer may still be leased.
  while (free_.empty()) {
    if (!writing_ && !queue_.empty())
      drain(lock);
    else
      free_cv_.wait(lock);
  }
  std::size_t k = free_.back();
  free_.pop_back();
  Slot& s = slots_[k];
  if (!s.data) s.data.reset(new unsigned char[buffer_size_]);
  s.users = 1;
  return Lease(this, k);
}

IoStatus FileWriter::submit(const Lease& lease, std::uint64_t offset, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  if (n == 0) return {};
  // The queue's own use keeps the buffer from being lent again before it is written, even if the
  // lease ends first.
  ++slots_[lease.slot_].users;
  queue_.push_back({lease.slot_, offset, std::min(n, buffer_size_)});
  ++queued_;
  return {};
}

void FileWriter::pump() {
  std::unique_lock lock(mutex_);
  if (!writing_) drain(lock);
}

std::uint64_t FileWriter::mark() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

IoStatus FileWriter::wait_for(std::uint64_t mark) {
  std::unique_lock lock(mutex_);
  settle(lock, mark, true);
  if (error_) return std::unexpected(*error_);
  return {};
}

// False after any failure, even for a mark reached before it.
bool FileWriter::written(std::uint64_t mark) const {
  std::lock_guard lock(mutex_);
  return !error_ && written_ >= mark;
}

IoStatus FileWriter::finish() {
  std::unique_lock lock(mutex_);
  // Goes on after an error so that every queued range ends up in lost_.
  settle(lock, queued_, false);
  if (error_) return std::unexpected(*error_);
  return {};
}

// The mark must not exceed queued_, or this would never end.
void FileWriter::settle(std::unique_lock<std::mutex>& lock, std::uint64_t mark, bool until_error) {
  while (written_ < mark && !(until_error && error_)) {
    if (!writing_)
      drain(lock);
    else
      done_cv_.wait(lock);
  }
}

std::vector<OffsetRange> FileWriter::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

void FileWriter::drop_use(std::size_t slot) {
  if (--slots_[slot].users == 0) {
    free_.push_back(slot);
    free_cv_.notify_one();
  }
}

// Writes what was queued when it began, no more: a reader that finds the file
// free does not become everybody's writer while its own socket fills. What
// comes later is written by the next pump, loan, wait or finish.
void FileWriter::drain(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  for (std::size_t left = queue_.size(); left > 0; --left) {
    Job job = queue_.front();
    queue_.pop_front();
    if (!error_) {
      // Unlocked so that others can lend and submit during the write; writing_ keeps a second
      // writer out.
      lock.unlock();
      IoStatus st = sink_(job.offset, std::span<const unsigned char>(slots_[job.slot].data.get(), job.len));
      lock.lock();
      if (!st) error_ = st.error();
    }
    // After a failure nothing more is written: the caller gets these ranges back.
    if (error_) lost_.push_back({job.offset, job.offset + job.len});
    // Failed jobs count too, otherwise settle would wait for them forever.
    ++written_;
    drop_use(job.slot);
  }
  writing_ = false;
  done_cv_.notify_all();
}

}  // namespace kvd

#pragma once
// One writer per download file. Transfer threads read into buffers lent by the
// writer and queue them with their offset; whichever thread finds the file
// free writes the queue as it stands, so no two threads are ever inside a
// write on the same file (they would spin on its inode lock) and no reader
// waits for another's write. The buffers are the download's whole budget:
// when the disk falls behind, readers wait for a free buffer and the sockets fill.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.h"
#include "engine/segments.h"

namespace kvd {

// Memory one download may hold in buffers between the network and the disk.
inline constexpr std::size_t DOWNLOAD_BUFFER_BUDGET = 8u << 20;

// The size of each lent buffer: `wanted`, but small enough that every
// connection can hold two at once within the budget.
std::size_t writer_buffer_size(std::size_t wanted, std::size_t connections);

class FileWriter {
 public:
  // Writes `bytes` at `offset`; the file's positioned write unless a test gives another.
  using Sink = std::function<IoStatus(std::uint64_t offset, std::span<const unsigned char> bytes)>;

  // The file must outlive the writer.
  FileWriter(const File& file, std::size_t buffer_size, std::size_t budget = DOWNLOAD_BUFFER_BUDGET);
  FileWriter(Sink sink, std::size_t buffer_size, std::size_t budget);
  ~FileWriter() { (void)finish(); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // A buffer on loan to one reader, given back when the lease goes (or, while
  // it is still queued, once it is written).
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : writer_(std::exchange(other.writer_, nullptr)), slot_(other.slot_) {}
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { give_back(); }
    std::span<unsigned char> data() const;

   private:
    friend class FileWriter;
    Lease(FileWriter* w, std::size_t slot) : writer_(w), slot_(slot) {}
    void give_back();
    FileWriter* writer_ = nullptr;
    std::size_t slot_ = 0;
  };

  // Waits for a free buffer, writing the queue meanwhile when nobody does.
  Lease lend();
  // Queues the lease's first n bytes for `offset`; never waits and never
  // writes, so it may be called under the caller's locks. The lease may still
  // be read (hashed) afterwards. After a failed write nothing more is taken:
  // the error comes back instead.
  IoStatus submit(const Lease& lease, std::uint64_t offset, std::size_t n);
  // Writes what is queued, unless another thread is already at it.
  void pump();

  // Everything queued so far: a mark to wait for.
  std::uint64_t mark() const;
  // Until every write queued up to the mark is done; the first write error
  // once one failed.
  IoStatus wait_for(std::uint64_t mark);
  // Whether every write queued up to the mark is done, none of them failed.
  bool written(std::uint64_t mark) const;
  // Writes everything queued; the first write error, if any.
  IoStatus finish();
  // What was queued but is not on disk because of a failed write.
  std::vector<OffsetRange> lost() const;

  std::size_t buffer_size() const { return buffer_size_; }
  std::size_t buffer_count() const { return slots_.size(); }

 private:
  struct Slot {
    std::unique_ptr<unsigned char[]> data;  // made on its first loan: memory never lent costs nothing
    int users = 0;                          // the reader and, while queued, the queue
  };
  struct Job {
    std::size_t slot;
    std::uint64_t offset;
    std::size_t len;
  };

  // Under mutex_.
  void drop_use(std::size_t slot);
  void drain(std::unique_lock<std::mutex>& lock);
  // Writes or waits until the writes up to the mark are done (or one failed).
  void settle(std::unique_lock<std::mutex>& lock, std::uint64_t mark, bool until_error);

  Sink sink_;
  const std::size_t buffer_size_;
  mutable std::mutex mutex_;
  std::condition_variable free_cv_, done_cv_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> free_;
  std::deque<Job> queue_;
  bool writing_ = false;  // a thread is writing the queue
  std::uint64_t queued_ = 0, written_ = 0;
  std::optional<std::error_code> error_;
  std::vector<OffsetRange> lost_;
};

}  // namespace kvd

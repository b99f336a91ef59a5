// The application core with a large list: load and settle 10,000 records, one tick
// with 3 jobs running, one save (the frame's part and the writer's), adding 20,000
// addresses in one batch, and 20,000 entries of a ZIP window from the button to the
// rows listed (named on a thread, added by a tick). Prints the median of the rounds
// in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/app/fakes.h"
#include "base/files.h"
#include "measure.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvd::app::test::AppHarness;
using kvd::bench::median;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void write_list(AppHarness& h, std::size_t n) {
  std::vector<kvd::store::Item> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    kvd::store::Item it;
    it.id = i + 1;
    it.url = "https://mirror" + std::to_string(i % 50) + ".example.org/pub/file-" + std::to_string(i) + ".iso";
    it.dest = h.downloads_folder() / ("file-" + std::to_string(i) + ".iso");
    it.size = 1000000 + i;
    it.status = i % 10 == 0 ? kvd::store::ItemStatus::Downloading : kvd::store::ItemStatus::Done;
    it.done = *it.size;
    it.headers = {{"Referer", "https://example.org/page"}};
    items.push_back(std::move(it));
  }
  std::filesystem::create_directories(h.data());
  kvd::store::save_downloads(h.data(), items);
  // Every tenth row is unfinished and has a resume file beside it.
  std::filesystem::create_directories(h.downloads_folder());
  for (std::size_t i = 0; i < n; i += 10)
    (void)kvd::write_atomic(kvd::path_with_suffix(items[i].dest, ".part.kvd"), R"({"remaining":[[0,100],[500,900]]})");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<double> load, tick, save_frame, save_write, add, zip_total, zip_frames;
  for (int r = 0; r < rounds; ++r) {
    AppHarness h;
    h.write_settings(h.default_settings());
    write_list(h, 10000);
    auto t = Clock::now();
    auto& app = h.start();
    load.push_back(ms_since(t));

    for (std::uint64_t id : {2, 3, 4}) {
      app.find(id)->status = kvd::store::ItemStatus::Stopped;
      app.start_download(id);
    }
    app.tick();
    app.flush_saves();
    h.clock.advance(0.6);
    for (auto& [id, job] : app.running) {
      job.shares.progress->downloaded = 1 << 20;
      job.shares.progress->sampled_bytes = 1 << 20;
    }
    t = Clock::now();
    app.tick();
    tick.push_back(ms_since(t));

    h.clock.advance(2.5);
    t = Clock::now();
    app.tick();  // this one hands the list to the writer
    save_frame.push_back(ms_since(t));
    t = Clock::now();
    app.flush_saves();
    save_write.push_back(ms_since(t));

    std::vector<kvd::app::App::NewDownload> batch;
    batch.reserve(20000);
    for (int i = 0; i < 20000; ++i)
      batch.push_back({"https://crawl.example.org/f/" + std::to_string(i % 5000) + ".zip?x=" + std::to_string(i),
                       h.downloads_folder(), std::to_string(i % 5000) + ".zip"});
    t = Clock::now();
    app.add_downloads(batch, false);
    add.push_back(ms_since(t));

    kvd::app::ZipAdd chosen{"https://crawl.example.org/pack.zip", {{"Referer", "https://crawl.example.org/"}},
                            h.downloads_folder(), {}, 0};
    for (int i = 0; i < 20000; ++i) {
      kvd::store::Entry e;
      e.name = "set-" + std::to_string(i % 7) + "/part-" + std::to_string(i % 5000) + ".bin";
      e.method = 8;
      e.size = 4096 + static_cast<std::uint64_t>(i);
      e.comp_size = 2048;
      e.offset = 100 * static_cast<std::uint64_t>(i);
      chosen.entries.push_back(std::move(e));
    }
    const std::size_t listed = app.downloads.size(), held = h.threads.bodies.size();
    t = Clock::now();
    app.add_zip_entries(std::move(chosen));  // the button's frame
    double in_frames = ms_since(t);
    for (std::size_t i = held; i < h.threads.bodies.size(); ++i) h.threads.bodies[i]();  // the naming thread
    const auto tick_at = Clock::now();
    app.tick();  // the frame that lists them
    in_frames += ms_since(tick_at);
    zip_total.push_back(ms_since(t));
    zip_frames.push_back(in_frames);
    if (app.downloads.size() != listed + 20000) {
      std::fprintf(stderr, "the ZIP entries were not listed\n");
      return 1;
    }
    app.on_exit();
  }
  std::printf("load+settle 10000 records  %8.2f ms  (target <= 100)\n", median(load));
  std::printf("tick, 3 jobs running       %8.3f ms  (target <= 0.5)\n", median(tick));
  std::printf("save: frame's part         %8.2f ms\n", median(save_frame));
  std::printf("save: writer thread        %8.2f ms  (target <= 50, off the frame)\n", median(save_write));
  std::printf("add 20000 addresses        %8.2f ms  (target <= 200)\n", median(add));
  std::printf("add 20000 ZIP entries      %8.2f ms  (target <= 300), of it in frames %.2f ms\n", median(zip_total),
              median(zip_frames));
  return 0;
}

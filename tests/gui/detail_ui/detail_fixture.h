#pragma once
// A core with held job threads and rows the test writes itself, drawn in
// headless frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/app/fakes.h"
#include "gui/harness/frames.h"
#include "gui/main_window/held_core.h"
#include "gui/toolkit/look.h"
#include "support/files.h"

namespace kvd::ui::test {

struct CoreFixture : ::testing::Test {
  kvd::test::TempDir dir{"detail"};
  app::test::FakeClock clock;
  app::test::FakeDesktop desktop;
  app::test::HeldThreads threads;
  app::test::HeldThreads readers;  // of resume files
  std::unique_ptr<app::App> app;

  void SetUp() override {
    app = held_core(dir.path(), clock, desktop, threads);
    app->resume_cache.use_starter(readers.starter());
  }
  void run_readers() {
    auto bodies = std::move(readers.bodies);
    readers.bodies.clear();
    for (auto& body : bodies) body();
  }

  store::Item& add_row(std::uint64_t id, std::optional<std::uint64_t> size, std::uint64_t done,
                       store::ItemStatus status) {
    store::Item item;
    item.id = id;
    item.url = "http://127.0.0.1:1/file" + std::to_string(id) + ".bin";
    item.dest = dir.path() / ("file" + std::to_string(id) + ".bin");
    item.size = size;
    item.done = done;
    item.status = status;
    app->downloads.push_back(item);
    return app->downloads.back();
  }
  // A job entry as a running download has one; its thread is never run.
  app::RunningJob& run(std::uint64_t id) { return app->running[id]; }
};

}  // namespace kvd::ui::test

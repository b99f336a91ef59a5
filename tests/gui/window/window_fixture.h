#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "gui/harness/xvfb.h"
#include "gui/window/window.h"

namespace kvd::test {

// Each test process gets its own X server and one window on it.
struct WindowFixture : ::testing::Test {
  std::unique_ptr<Xvfb> x;
  std::unique_ptr<Window> window;
  void open(int width, int height) {
    x = Xvfb::start(width + 64, height + 64);
    ASSERT_TRUE(x) << "Xvfb did not start";
    std::string error;
    window = Window::open({.width = width, .height = height, .title = "test"}, &error);
    ASSERT_TRUE(window) << error;
  }
  void TearDown() override {
    window.reset();
    x.reset();
  }
};

}  // namespace kvd::test

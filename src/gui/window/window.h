#pragma once
// The program's one system window. Every other window of the program is a
// toolkit window inside it. Frames are drawn only when asked: input, wake()
// from another thread, or a deadline in the repaint scheduler (animations,
// timers); an idle window blocks in the event wait and draws nothing.
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gui/logo/logo.h"
#include "gui/toolkit/cursors.h"
#include "gui/window/canvas.h"

struct GLFWwindow;
struct GLFWcursor;

namespace kvd {

struct WindowOptions {
  int width = 1100;  // the inner area
  int height = 700;
  std::string title = "Marlune Download Manager";
  std::string app_name{};   // the window's class for the desktop (WM_CLASS); empty: the title
  std::string lang = "en";  // picks the first font set
  bool visible = true;
  std::optional<std::pair<int, int>> position{};  // the outer frame's top-left corner
  bool maximized = false;
  bool centered = false;  // on the primary monitor's work area, when no position is given
  int min_width = 0, min_height = 0;
  std::optional<RgbaImage> icon{};
};

// Where the window is and how it is shown, in screen coordinates.
struct WindowPlacement {
  int outer_x = 0, outer_y = 0;  // the frame's top-left corner
  int inner_w = 0, inner_h = 0;  // the drawing area's size
  bool visible = false, minimized = false, maximized = false;
};

// A 24 x 24 one-direction resize cursor: a white arrow with a black rim from a
// bar toward `arrow`'s side; its hot spot is the middle.
RgbaImage resize_arrow_image(ResizeArrow arrow);

class Window {
 public:
  using Ui = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // Nothing when there is no display or no OpenGL 3.2 context; `error` says why.
  static std::unique_ptr<Window> open(const WindowOptions& options, std::string* error = nullptr);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Draws frames as they are asked for until the window is closed, close() is
  // called, or `until` has passed (then without drawing again).
  void run(const Ui& ui, std::optional<Clock::time_point> until = std::nullopt);
  // One frame now, whether asked for or not; `capture` gets its pixels.
  void draw_frame(const Ui& ui, RgbaImage* capture = nullptr);

  // Any thread: a frame soon.
  void wake();
  void close();
  bool closing() const;
  // With hold_close on, the user's close button does not end run(): it wakes a frame,
  // which takes the request and decides (close() or not).
  void hold_close(bool on) { hold_close_ = on; }
  bool take_close_request() { return std::exchange(close_requested_, false); }

  WindowPlacement placement() const;
  // Shown, restored from an icon and given the focus.
  void show_and_raise();
  // The program's own copy: the clipboard is the window's (GLFW serves it) until
  // another program takes it. Text fields copy through here too.
  void set_clipboard_text(const std::string& text);
  // What set_clipboard_text put there while the clipboard is still the window's,
  // taken without asking anyone; nothing once another program owns it.
  std::optional<std::string> own_clipboard_text() const;
  // How text fields read the clipboard for a paste; without one they paste only
  // the window's own copy. Never GLFW's read: it waits for the owner without limit.
  void set_clipboard_reader(std::function<std::optional<std::string>()> read) { clipboard_reader_ = std::move(read); }

  std::uint64_t frames_drawn() const { return frames_; }
  // Frames that reached the screen: a frame whose picture equals the one on
  // screen is not rendered again (software OpenGL spends far more on that than
  // the frame itself).
  std::uint64_t frames_presented() const { return presented_; }
  // The areas the last presented frame filled again (the whole window counts as one).
  const std::vector<Area>& last_filled() const { return canvas_.last_areas(); }
  GLFWwindow* handle() const { return window_; }
  ImVec2 size() const;

  // Textures of straight-alpha RGBA images, for ImGui::Image and draw lists.
  ImTextureID upload_texture(const RgbaImage& image);
  void free_texture(ImTextureID texture);

 private:
  Window() = default;
  void rebuild_fonts_if_asked();
  void show_resize_arrow(ResizeArrow arrow);
  static void note_input(GLFWwindow* w);

  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  // The atlas in use is ours, not the context's: a new one is built on a worker
  // (a full set takes most of a second) and swapped in between frames.
  std::unique_ptr<ImFontAtlas> atlas_;
  std::future<std::unique_ptr<ImFontAtlas>> next_atlas_;
  std::jthread font_worker_;
  std::atomic<bool> woken_{false};
  // Key events wait here and reach ImGui in frame-sized steps: ImGui 1.86 knows a
  // key only as down or up at each frame, so a tap whose press and release come
  // between two frames would be lost.
  struct KeyEvent {
    int key, scancode, action, mods;
  };
  std::deque<KeyEvent> keys_;
  void feed_keys();
  bool input_ = false;
  // Frames owed: a new window settles in two, input or a wake asks for two more.
  // They outlive a run() that ended at its deadline.
  int pending_frames_ = 2;
  bool closing_ = false;
  bool hold_close_ = false;
  bool close_requested_ = false;
  std::uint64_t frames_ = 0;
  std::uint64_t presented_ = 0;
  Canvas canvas_;
  std::size_t shown_picture_ = 0;  // hash of what the screen shows
  bool must_present_ = true;       // exposed, resized or a texture changed
  // Made on first use from resize_arrow_image; shown while a frame asks for one.
  GLFWcursor* arrows_[5] = {};
  ResizeArrow arrow_shown_ = ResizeArrow::none;
  double last_frame_ = -1;
  mutable int frame_[4] = {};  // left, top, right, bottom
  std::string own_clip_;
  unsigned long own_clip_owner_ = 0;  // the X window GLFW owns the clipboard with
  std::function<std::optional<std::string>()> clipboard_reader_;
  std::string pasted_;  // the text field's paste, alive until the next one
  friend struct WindowCallbacks;
};

}  // namespace kvd

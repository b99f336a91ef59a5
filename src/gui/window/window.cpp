#include "gui/window/window.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <malloc.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/repaint.h"
#include "gui/window/clipboard_owner.h"
#include "gui/window/frame_extents.h"

namespace kvd {
namespace {

constexpr double kMinFrameGap = 1.0 / 60.0;  // animations run at most at 60 frames a second

std::mutex glfw_mutex;
int glfw_users = 0;

bool glfw_acquire(std::string* error) {
  std::lock_guard lock(glfw_mutex);
  if (glfw_users == 0 && !glfwInit()) {
    const char* why = nullptr;
    glfwGetError(&why);
    if (error) *error = why ? why : "GLFW cannot start (no display?)";
    return false;
  }
  ++glfw_users;
  return true;
}

void glfw_release() {
  std::lock_guard lock(glfw_mutex);
  if (--glfw_users == 0) glfwTerminate();
}

// Everything the renderer would be given: the lists' vertices, indices and
// commands (clip rectangles, textures, ranges), the size and the clear colour.
std::size_t picture_hash(const ImDrawData* data, int w, int h, Color bg) {
  std::size_t hash = 0;
  auto mix = [&hash](const void* bytes, std::size_t size) {
    std::size_t part = std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(bytes), size));
    hash = (hash ^ part) * 1099511628211u;
  };
  const int header[] = {w, h, bg.r, bg.g, bg.b, data ? data->CmdListsCount : -1};
  mix(header, sizeof header);
  for (int i = 0; data && i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.size_in_bytes()));
    mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const std::uintptr_t fields[] = {reinterpret_cast<std::uintptr_t>(cmd.TextureId), cmd.VtxOffset, cmd.IdxOffset,
                                       cmd.ElemCount, reinterpret_cast<std::uintptr_t>(cmd.UserCallback)};
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(fields, sizeof fields);
    }
  }
  return hash;
}

// The atlas holds coverage alone, which the back-end uploads as four bytes a texel;
// a software renderer keeps the texture in our memory, so it becomes one byte a
// texel. The swizzle hands the shader the same white texels with that alpha.
void narrow_font_texture(const ImFontAtlas& atlas) {
  if (!atlas.TexPixelsAlpha8 || atlas.TexPixelsUseColors) return;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major * 10 + minor < 33 && !glfwExtensionSupported("GL_ARB_texture_swizzle")) return;
  GLint bound = 0, alignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(atlas.TexID)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.TexWidth, atlas.TexHeight, 0, GL_RED, GL_UNSIGNED_BYTE,
               atlas.TexPixelsAlpha8);
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

void place(GLFWwindow* handle, const WindowOptions& options) {
  if (options.min_width > 0 || options.min_height > 0)
    glfwSetWindowSizeLimits(handle, options.min_width > 0 ? options.min_width : GLFW_DONT_CARE,
                            options.min_height > 0 ? options.min_height : GLFW_DONT_CARE, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
  if (options.icon && options.icon->width > 0) {
    GLFWimage image{static_cast<int>(options.icon->width), static_cast<int>(options.icon->height),
                    const_cast<unsigned char*>(options.icon->pixels.data())};
    glfwSetWindowIcon(handle, 1, &image);
  }
  // GLFW places the inner area; the frame the window manager adds is known (or
  // asked for) before the window is shown.
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(handle, &left, &top, &right, &bottom);
  if (options.position) {
    glfwSetWindowPos(handle, options.position->first + left, options.position->second + top);
  } else if (options.centered) {
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
      int x = 0, y = 0, w = 0, h = 0;
      glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
      const int outer_w = options.width + left + right, outer_h = options.height + top + bottom;
      glfwSetWindowPos(handle, x + std::max(0, (w - outer_w) / 2) + left, y + std::max(0, (h - outer_h) / 2) + top);
    }
  }
}

}  // namespace

// Ours are installed first; ImGui's back-end chains to them after its own work.
struct WindowCallbacks {
  static Window* of(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }
  static void input(GLFWwindow* w) { of(w)->input_ = true; }
  // The screen lost what it showed: the next frame is rendered whatever it holds.
  static void damaged(GLFWwindow* w) {
    of(w)->input_ = true;
    of(w)->must_present_ = true;
  }
  static void install(GLFWwindow* w) {
    glfwSetCursorPosCallback(w, [](GLFWwindow* g, double, double) { input(g); });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* g, int, int, int) { input(g); });
    glfwSetScrollCallback(w, [](GLFWwindow* g, double, double) { input(g); });
    glfwSetKeyCallback(w, [](GLFWwindow* g, int, int, int, int) { input(g); });
    glfwSetCharCallback(w, [](GLFWwindow* g, unsigned) { input(g); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* g, int) { input(g); });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* g, int) { input(g); });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* g) { damaged(g); });
    glfwSetFramebufferSizeCallback(w, [](GLFWwindow* g, int, int) { damaged(g); });
    glfwSetWindowCloseCallback(w, [](GLFWwindow* g) {
      Window* win = of(g);
      if (!win->hold_close_) return;
      glfwSetWindowShouldClose(g, GLFW_FALSE);
      win->close_requested_ = true;
      win->input_ = true;
    });
    // A move or a change of state is a frame too: the saved placement follows it.
    glfwSetWindowPosCallback(w, [](GLFWwindow* g, int, int) { input(g); });
    glfwSetWindowIconifyCallback(w, [](GLFWwindow* g, int) { input(g); });
    glfwSetWindowMaximizeCallback(w, [](GLFWwindow* g, int) { input(g); });
  }
};

std::unique_ptr<Window> Window::open(const WindowOptions& options, std::string* error) {
  if (!glfw_acquire(error)) return nullptr;
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // Shown only once placed, so the window never appears somewhere else first.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // Maximised only once shown where it was: a window manager keeps the size and
  // place it first sees as the ones to restore to.
  glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
  const std::string& app_name = options.app_name.empty() ? options.title : options.app_name;
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
  GLFWwindow* handle = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!handle) {
    const char* why = nullptr;
    glfwGetError(&why);
    if (error) *error = why ? why : "no OpenGL 3.2 window";
    glfw_release();
    return nullptr;
  }
  std::unique_ptr<Window> w(new Window);
  w->window_ = handle;
  glfwSetWindowUserPointer(handle, w.get());
  place(handle, options);
  if (options.visible) glfwShowWindow(handle);
  if (options.maximized) glfwMaximizeWindow(handle);
  glfwMakeContextCurrent(handle);
  glfwSwapInterval(0);  // frames are paced by the loop, not by waiting on the display

  ImGuiContext* previous = ImGui::GetCurrentContext();
  w->atlas_ = std::make_unique<ImFontAtlas>();
  install_base_fonts(*w->atlas_, options.lang);
  w->context_ = ImGui::CreateContext(w->atlas_.get());
  ImGui::SetCurrentContext(w->context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  apply_look(current_look(), ImGui::GetStyle());
  WindowCallbacks::install(handle);
  ImGui_ImplGlfw_InitForOpenGL(handle, true);
  io.ClipboardUserData = w.get();
  io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<Window*>(user)->set_clipboard_text(text); };
  io.GetClipboardTextFn = [](void* user) -> const char* {
    auto* win = static_cast<Window*>(user);
    win->pasted_ = (win->clipboard_reader_ ? win->clipboard_reader_() : win->own_clipboard_text()).value_or("");
    note_text(win->pasted_);
    return win->pasted_.c_str();
  };
  // In front of the back-end's own, which feed_keys calls in frame-sized steps.
  glfwSetKeyCallback(handle, [](GLFWwindow* g, int key, int scancode, int action, int mods) {
    Window* win = WindowCallbacks::of(g);
    win->keys_.push_back({key, scancode, action, mods});
    win->input_ = true;
  });
  ImGui_ImplOpenGL3_Init("#version 150");
  if (previous) ImGui::SetCurrentContext(previous);
  return w;
}

Window::~Window() {
  if (!window_) return;
  if (font_worker_.joinable()) font_worker_.join();
  ImGui::SetCurrentContext(context_);
  glfwMakeContextCurrent(window_);
  canvas_.release();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(context_);
  for (GLFWcursor* c : arrows_)
    if (c) glfwDestroyCursor(c);
  glfwDestroyWindow(window_);
  glfw_release();
}

void Window::rebuild_fonts_if_asked() {
  if (next_atlas_.valid()) {
    // One build at a time: a request made meanwhile waits for this one.
    if (next_atlas_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    must_present_ = true;
    atlas_ = next_atlas_.get();
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts = atlas_.get();
    io.FontDefault = nullptr;
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  auto request = take_font_request();
  if (!request) return;
  std::promise<std::unique_ptr<ImFontAtlas>> built;
  next_atlas_ = built.get_future();
  font_worker_ = std::jthread([this, request = std::move(*request), built = std::move(built)]() mutable {
    auto atlas = std::make_unique<ImFontAtlas>();
    build_font_atlas(*atlas, request);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    built.set_value(std::move(atlas));
    wake();
  });
}

// What is queued, up to and including the first press: what comes after it waits
// for the next frame, so every frame between sees each press and each release,
// and a press is seen with the keys held at its time (Ctrl, N, then Ctrl let go
// before N is Ctrl+N; N, then Ctrl is not). A key let go and pressed again waits
// too. (Repeats change nothing.)
void Window::feed_keys() {
  std::vector<int> released;
  while (!keys_.empty()) {
    const KeyEvent e = keys_.front();
    if (e.action == GLFW_PRESS && std::ranges::find(released, e.key) != released.end()) break;
    keys_.pop_front();
    ImGui_ImplGlfw_KeyCallback(window_, e.key, e.scancode, e.action, e.mods);
    if (e.action == GLFW_PRESS) break;
    if (e.action == GLFW_RELEASE) released.push_back(e.key);
  }
}

void Window::draw_frame(const Ui& ui, RgbaImage* capture) {
  ImGui::SetCurrentContext(context_);
  glfwMakeContextCurrent(window_);
  rebuild_fonts_if_asked();
  feed_keys();
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // Once the texture holds the atlas, its pixels in memory are not read again;
  // what the build freed (much of it in the worker's arena) goes back to the system.
  if (io.Fonts->TexID && (io.Fonts->TexPixelsAlpha8 || io.Fonts->TexPixelsRGBA32)) {
    narrow_font_texture(*io.Fonts);
    io.Fonts->ClearTexData();
    ::malloc_trim(0);
  }
  ImGui_ImplGlfw_NewFrame();
  // Time spent idle is not animation time: the first frame after a wait moves
  // animations by at most two frames' worth.
  io.DeltaTime = std::min(io.DeltaTime, static_cast<float>(2 * kMinFrameGap));
  // Typed characters the atlas lacks are baked by the next one.
  if (!io.InputQueueCharacters.empty()) {
    std::string typed(static_cast<std::size_t>(io.InputQueueCharacters.Size) * 3 + 1, '\0');
    typed.resize(static_cast<std::size_t>(ImTextStrToUtf8(typed.data(), static_cast<int>(typed.size()),
                                                          io.InputQueueCharacters.begin(),
                                                          io.InputQueueCharacters.end())));
    note_text(typed);
  }
  ImGui::NewFrame();
  if (ui) ui();
  ImGui::Render();
  show_resize_arrow(take_resize_arrow());
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  const Color bg = current_look().palette.bg;
  const std::size_t picture = picture_hash(ImGui::GetDrawData(), w, h, bg);
  if (!capture && !must_present_ && picture == shown_picture_) {
    ++frames_;
    last_frame_ = glfwGetTime();
    return;
  }
  // A capture reads the back buffer: it must hold the whole picture.
  const bool on_screen = canvas_.render(window_, *ImGui::GetDrawData(), w, h, bg, must_present_ || capture);
  must_present_ = canvas_.owes_whole_frame();
  shown_picture_ = picture;
  ++presented_;
  if (capture) {
    capture->width = static_cast<std::uint32_t>(w);
    capture->height = static_cast<std::uint32_t>(h);
    capture->pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    std::vector<std::uint8_t> upside_down(capture->pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, upside_down.data());
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) {
      std::memcpy(capture->pixels.data() + static_cast<std::size_t>(y) * row,
                  upside_down.data() + static_cast<std::size_t>(h - 1 - y) * row, row);
    }
  }
  if (!on_screen) glfwSwapBuffers(window_);
  ++frames_;
  last_frame_ = glfwGetTime();
}

RgbaImage resize_arrow_image(ResizeArrow arrow) {
  constexpr int kSide = 24;
  // Drawn pointing east, then turned: the bar at x 4..5, the shaft on rows 11..12,
  // the head a triangle from x 13 to its point at x 20.
  auto inside = [](int x, int y) {
    if (x >= 4 && x <= 5 && y >= 6 && y <= 17) return true;
    if (x >= 6 && x <= 13 && y >= 11 && y <= 12) return true;
    const int reach = 20 - x;  // half the head's height at this column
    return x >= 13 && x <= 20 && y >= 11 - reach && y <= 12 + reach && reach >= 0 && 12 + reach <= 18;
  };
  auto turned = [&](int x, int y) {
    switch (arrow) {
      case ResizeArrow::west: return inside(kSide - 1 - x, y);
      case ResizeArrow::south: return inside(y, x);
      case ResizeArrow::north: return inside(kSide - 1 - y, x);
      default: return inside(x, y);
    }
  };
  RgbaImage img{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 0)};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      bool rim = false;
      for (int dy = -1; dy <= 1 && !rim; ++dy)
        for (int dx = -1; dx <= 1 && !rim; ++dx) rim = turned(x + dx, y + dy);
      if (!rim) continue;
      const std::uint8_t v = turned(x, y) ? 255 : 0;
      std::uint8_t* px = &img.pixels[static_cast<std::size_t>(y * kSide + x) * 4];
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  }
  return img;
}

// ImGui's back-end sets its own cursor as each frame begins; while an arrow is
// shown it is told to leave the cursor alone.
void Window::show_resize_arrow(ResizeArrow arrow) {
  ImGuiIO& io = ImGui::GetIO();
  if (arrow == ResizeArrow::none) {
    if (arrow_shown_ != ResizeArrow::none) io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    arrow_shown_ = ResizeArrow::none;
    return;
  }
  GLFWcursor*& cursor = arrows_[static_cast<int>(arrow)];
  if (!cursor) {
    RgbaImage img = resize_arrow_image(arrow);
    GLFWimage image{static_cast<int>(img.width), static_cast<int>(img.height), img.pixels.data()};
    cursor = glfwCreateCursor(&image, 12, 12);
  }
  if (!cursor) return;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  if (arrow != arrow_shown_) glfwSetCursor(window_, cursor);
  arrow_shown_ = arrow;
}

void Window::run(const Ui& ui, std::optional<Clock::time_point> until) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  int& pending = pending_frames_;
  double scheduled = kNever;           // the earliest frame asked for, in GLFW's clock
  int drawn_since_rest = 0;
  while (!closing()) {
    if (pending > 0 || glfwGetTime() >= scheduled) {
      if (glfwGetTime() >= scheduled) scheduled = kNever;
      draw_frame(ui);
      ++drawn_since_rest;
      pending = keys_.empty() ? std::max(0, pending - 1) : 2;  // the rest of the keys in the next frames
      if (canvas_.owes_whole_frame()) pending = std::max(pending, 1);
    }
    // What the frame (or anything since) asked for, from ImGui's clock into GLFW's.
    ImGui::SetCurrentContext(context_);
    if (auto next = repaint().next()) {
      scheduled = std::min(scheduled, glfwGetTime() + std::max(0.0, *next - ImGui::GetTime()));
      repaint().clear();
    }
    double due = pending > 0 ? glfwGetTime() : scheduled;
    if (due != kNever) due = std::max(due, last_frame_ + kMinFrameGap);

    const double now = glfwGetTime();
    double limit = kNever;
    if (until) limit = now + std::chrono::duration<double>(*until - Clock::now()).count();
    const double wake_at = std::min(due, limit);
    input_ = false;
    // What a run of frames freed goes back to the system before a wait of more than
    // a few frames: freed, it would stay resident while idle. A lone frame at rest
    // reuses what the one before it freed, and trimming after each would cost more
    // than the frame itself with a long list.
    if (wake_at - now > 4 * kMinFrameGap) {
      if (drawn_since_rest > 1) ::malloc_trim(0);
      drawn_since_rest = 0;
    }
    if (wake_at == kNever) {
      glfwWaitEvents();
    } else if (wake_at > now) {
      glfwWaitEventsTimeout(wake_at - now);
    } else {
      glfwPollEvents();
    }
    // ImGui sees input in the frame after it arrives and settles hover in the next.
    if (input_ || woken_.exchange(false)) pending = 2;
    if (until && Clock::now() >= *until) break;
  }
}

void Window::wake() {
  woken_.store(true);
  glfwPostEmptyEvent();
}

void Window::close() {
  closing_ = true;
  glfwPostEmptyEvent();
}

bool Window::closing() const { return closing_ || glfwWindowShouldClose(window_); }

WindowPlacement Window::placement() const {
  WindowPlacement p;
  p.visible = glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE;
  int x = 0, y = 0;
  glfwGetWindowPos(window_, &x, &y);
  // Read, never asked for: GLFW's frame size asks the manager for an unmapped
  // window's frame and, with any other event queued, waits for that answer
  // without end (openbox gives none for a minimised window). Unmapped by the
  // manager right after the check above, the window still costs no wait. A window
  // off the screen keeps the frame last seen on it.
  if (p.visible) {
    const FrameExtents f = x11_frame_extents(window_).value_or(FrameExtents{});
    frame_[0] = f.left;
    frame_[1] = f.top;
    frame_[2] = f.right;
    frame_[3] = f.bottom;
  }
  p.outer_x = x - frame_[0];
  p.outer_y = y - frame_[1];
  glfwGetWindowSize(window_, &p.inner_w, &p.inner_h);
  p.minimized = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE;
  p.maximized = glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE;
  return p;
}

void Window::show_and_raise() {
  glfwShowWindow(window_);
  if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE) glfwRestoreWindow(window_);
  glfwFocusWindow(window_);
  wake();
}

void Window::set_clipboard_text(const std::string& text) {
  glfwSetClipboardString(window_, text.c_str());
  own_clip_ = text;
  own_clip_owner_ = x11_clipboard_owner();
}

std::optional<std::string> Window::own_clipboard_text() const {
  if (own_clip_owner_ == 0 || x11_clipboard_owner() != own_clip_owner_) return std::nullopt;
  return own_clip_;
}

ImVec2 Window::size() const {
  int w = 0, h = 0;
  glfwGetWindowSize(window_, &w, &h);
  return ImVec2(static_cast<float>(w), static_cast<float>(h));
}

ImTextureID Window::upload_texture(const RgbaImage& image) {
  glfwMakeContextCurrent(window_);
  must_present_ = true;  // a name freed before may come back with other pixels
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id));
}

void Window::free_texture(ImTextureID texture) {
  glfwMakeContextCurrent(window_);
  auto id = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
  glDeleteTextures(1, &id);
}

}  // namespace kvd

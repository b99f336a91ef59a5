#include "gui/window/canvas.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// From glfw3native.h, whose X11 part also wants the XRandR headers we do not use.
extern "C" Display* glfwGetX11Display(void);
extern "C" GLXWindow glfwGetGLXWindow(GLFWwindow* window);

namespace kvd {
namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);

CopySubBuffer copy_sub_buffer() {
  static const CopySubBuffer call = [] {
    Display* dpy = glfwGetX11Display();
    const char* names = dpy ? glXQueryExtensionsString(dpy, DefaultScreen(dpy)) : nullptr;
    if (!names || !std::strstr(names, "GLX_MESA_copy_sub_buffer")) return CopySubBuffer{};
    return reinterpret_cast<CopySubBuffer>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
  }();
  return call;
}

// An area in whole framebuffer pixels, with one more around it for the edges' smoothing.
struct Pixels {
  int x0, y0, x1, y1;  // from the top left
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Pixels pixels_of(const ImDrawData& data, const Area& area, int width, int height) {
  const ImVec2 scale = data.FramebufferScale, origin = data.DisplayPos;
  return {std::clamp(static_cast<int>(std::floor((area.x - origin.x) * scale.x)) - 1, 0, width),
          std::clamp(static_cast<int>(std::floor((area.y - origin.y) * scale.y)) - 1, 0, height),
          std::clamp(static_cast<int>(std::ceil((area.z - origin.x) * scale.x)) + 1, 0, width),
          std::clamp(static_cast<int>(std::ceil((area.w - origin.y) * scale.y)) + 1, 0, height)};
}

// OpenGL 3.0's framebuffer objects, which <GL/gl.h> does not declare.
struct FramebufferCalls {
  PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC erase = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC attach = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
  PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
  bool complete() const { return gen && erase && bind && attach && status && blit; }
};

const FramebufferCalls& framebuffer_calls() {
  static const FramebufferCalls calls = [] {
    FramebufferCalls c;
    c.gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glfwGetProcAddress("glGenFramebuffers"));
    c.erase = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(glfwGetProcAddress("glDeleteFramebuffers"));
    c.bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glfwGetProcAddress("glBindFramebuffer"));
    c.attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(glfwGetProcAddress("glFramebufferTexture2D"));
    c.status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(glfwGetProcAddress("glCheckFramebufferStatus"));
    c.blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(glfwGetProcAddress("glBlitFramebuffer"));
    return c;
  }();
  return calls;
}

// Areas so large together that one pass over the window costs less; so many
// that their bounds serve better.
bool better_whole(std::vector<Area>& areas, int width, int height) {
  if (areas.size() > 16) {
    Area all = areas.front();
    for (const Area& a : areas)
      all = Area(std::min(all.x, a.x), std::min(all.y, a.y), std::max(all.z, a.z), std::max(all.w, a.w));
    areas.assign(1, all);
  }
  double sum = 0;
  for (const Area& a : areas) sum += static_cast<double>(a.z - a.x) * static_cast<double>(a.w - a.y);
  return sum > 0.6 * static_cast<double>(width) * static_cast<double>(height);
}

}  // namespace

bool Canvas::ready(int width, int height) {
  if (unavailable_) return false;
  const FramebufferCalls& gl = framebuffer_calls();
  if (!gl.complete()) {
    unavailable_ = true;
    return false;
  }
  if (fbo_ && width == width_ && height == height_) return true;
  release();
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl.gen(1, &fbo_);
  gl.bind(GL_FRAMEBUFFER, fbo_);
  gl.attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  const bool ok = gl.status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  gl.bind(GL_FRAMEBUFFER, 0);
  if (!ok) {
    release();
    unavailable_ = true;
    return false;
  }
  width_ = width;
  height_ = height;
  history_.forget();
  return true;
}

void Canvas::release() {
  if (fbo_) framebuffer_calls().erase(1, &fbo_);
  if (texture_) glDeleteTextures(1, &texture_);
  fbo_ = texture_ = 0;
  width_ = height_ = 0;
}

// Clears the area and renders what falls into it: every command's clip narrowed to it.
void Canvas::fill(ImDrawData& data, const Area& area, int width, int height) {
  const ImVec2 scale = data.FramebufferScale, origin = data.DisplayPos;
  const auto [x0, y0, x1, y1] = pixels_of(data, area, width, height);
  if (x1 <= x0 || y1 <= y0) return;
  const ImVec4 pixels(origin.x + static_cast<float>(x0) / scale.x, origin.y + static_cast<float>(y0) / scale.y,
                      origin.x + static_cast<float>(x1) / scale.x, origin.y + static_cast<float>(y1) / scale.y);
  std::vector<ImVec4> kept;
  for (int i = 0; i < data.CmdListsCount; ++i)
    for (ImDrawCmd& c : data.CmdLists[i]->CmdBuffer) {
      kept.push_back(c.ClipRect);
      c.ClipRect = ImVec4(std::max(c.ClipRect.x, pixels.x), std::max(c.ClipRect.y, pixels.y),
                          std::min(c.ClipRect.z, pixels.z), std::min(c.ClipRect.w, pixels.w));
    }
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, height - y1, x1 - x0, y1 - y0);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  glDisable(GL_SCISSOR_TEST);
  std::size_t k = 0;
  for (int i = 0; i < data.CmdListsCount; ++i)
    for (ImDrawCmd& c : data.CmdLists[i]->CmdBuffer) c.ClipRect = kept[k++];
}

bool Canvas::render(GLFWwindow* window, ImDrawData& data, int width, int height, Color bg, bool whole) {
  const Area everything(data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                        data.DisplayPos.y + data.DisplaySize.y);
  // A new texture holds nothing yet, and the screen's buffer may still have the
  // old size: Mesa's software drivers give it the window's new size only after the
  // next swap, so the frame of a new size reaches the screen misplaced, and parts
  // copied into that buffer would fall outside it. The frame after it, drawn into a
  // buffer of the window's size, is whole too and comes at once.
  const bool resized = width != width_ || height != height_;
  const bool kept = ready(width, height);
  last_ = history_.changed_areas(data);
  const bool all = !kept || whole || resized || settling_ || better_whole(last_, width, height);
  settling_ = kept && resized;
  if (all) last_.assign(1, everything);
  const FramebufferCalls& gl = framebuffer_calls();
  if (kept) gl.bind(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, width, height);
  glClearColor(static_cast<float>(bg.r) / 255.0f, static_cast<float>(bg.g) / 255.0f,
               static_cast<float>(bg.b) / 255.0f, 1.0f);
  if (all) {
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
  } else {
    for (const Area& a : last_) fill(data, a, width, height);
  }
  if (!kept) return false;
  gl.bind(GL_READ_FRAMEBUFFER, fbo_);
  gl.bind(GL_DRAW_FRAMEBUFFER, 0);
  const CopySubBuffer copy = all ? nullptr : copy_sub_buffer();
  if (!copy) {
    gl.blit(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.bind(GL_FRAMEBUFFER, 0);
    return false;
  }
  // Outside these areas the back buffer may hold anything: only they go to the screen.
  std::vector<Pixels> parts;
  for (const Area& a : last_)
    if (Pixels p = pixels_of(data, a, width, height); !p.empty()) parts.push_back(p);
  for (const Pixels& p : parts)
    gl.blit(p.x0, height - p.y1, p.x1, height - p.y0, p.x0, height - p.y1, p.x1, height - p.y0, GL_COLOR_BUFFER_BIT,
            GL_NEAREST);
  gl.bind(GL_FRAMEBUFFER, 0);
  Display* dpy = glfwGetX11Display();
  const GLXWindow drawable = glfwGetGLXWindow(window);
  for (const Pixels& p : parts) copy(dpy, drawable, p.x0, height - p.y1, p.x1 - p.x0, p.y1 - p.y0);
  return true;
}

}  // namespace kvd

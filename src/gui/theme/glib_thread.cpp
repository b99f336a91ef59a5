/*
 * Runs a GLib main loop on a thread of its own, with a private context that setup makes its
 * sources on. The constructor blocks until setup is done, and the destructor ends the loop from
 * inside, joins, and only then releases loop and context.
 */
#include "gui/theme/glib_thread.h"

#include <gio/gio.h>

#include <future>
#include <thread>

namespace kvd {

struct GlibThread::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
};

GlibThread::GlibThread(std::function<void()> setup, std::function<void()> teardown)
    : state_(std::make_unique<State>()) {
  std::promise<void> ready;
  auto started = ready.get_future();
  State* s = state_.get();
  // Capturing `ready` by reference works because the constructor waits for it and the thread does
  // not touch it after set_value.
  s->thread = std::thread([s, &ready, setup = std::move(setup), teardown = std::move(teardown)] {
    g_main_context_push_thread_default(s->context);
    if (setup) setup();
    ready.set_value();
    g_main_loop_run(s->loop);
    if (teardown) teardown();
    g_main_context_pop_thread_default(s->context);
  });
  started.wait();
}

GlibThread::~GlibThread() {
  // Queued on the context instead of quitting directly: a quit that came before g_main_loop_run
  // would be lost, since running sets the loop's flag again.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

}  // namespace kvd

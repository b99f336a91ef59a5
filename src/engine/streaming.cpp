// The streaming engines as the probe and the dispatcher call them.
#include "engine/streaming.h"

namespace kvd {

namespace {

// Null until an engine is provided. The pointer is borrowed and never deleted here, so the engine
// must outlive every call that may still use it.
std::atomic<const HlsEngine*> hls_engine{nullptr};
std::atomic<const DashEngine*> dash_engine{nullptr};

}  // namespace

// The release store pairs with the acquire loads below: a thread that sees the pointer also sees
// the engine as it was set up before.
void provide_hls(const HlsEngine* engine) { hls_engine.store(engine, std::memory_order_release); }
void provide_dash(const DashEngine* engine) { dash_engine.store(engine, std::memory_order_release); }

Error streaming_missing(bool dash) {
  // The argument names the missing part only: the key's text says the rest.
  return dash ? Error::keyed("err.dash_bad", {"DASH"}) : Error::keyed("err.hls_bad", {"HLS"});
}

// An empty optional means no engine is provided, while a probe that ran and failed gives a filled
// optional holding an error.
std::optional<Result<HlsProbe>> probe_hls(const std::string& url, const DownloadOptions& options,
                                          std::stop_token stop) {
  const HlsEngine* engine = hls_engine.load(std::memory_order_acquire);
  if (!engine) return std::nullopt;
  return engine->probe(url, options, stop);
}

std::optional<Result<std::string>> probe_dash(const std::string& url, const DownloadOptions& options,
                                              const std::string& name, std::stop_token stop) {
  const DashEngine* engine = dash_engine.load(std::memory_order_acquire);
  if (!engine) return std::nullopt;
  return engine->probe(url, options, name, stop);
}

Status download_hls(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                    Progress& progress) {
  // Loaded once into a local, so the engine that was checked is the one called even if another is
  // provided meanwhile. Unlike the probe, a download without an engine is an error.
  const HlsEngine* engine = hls_engine.load(std::memory_order_acquire);
  if (!engine) return fail(streaming_missing(false));
  return engine->download(url, dest, options, progress);
}

Status download_dash(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                     Progress& progress) {
  const DashEngine* engine = dash_engine.load(std::memory_order_acquire);
  if (!engine) return fail(streaming_missing(true));
  return engine->download(url, dest, options, progress);
}

}  // namespace kvd

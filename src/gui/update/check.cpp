/*
 * Picks the newest manifest whose signature verifies and, when its version is newer than the
 * running one, downloads its files into a staging folder. run_update_check drives the whole
 * sequence on the calling thread and ends by publishing Latest, Failed or Ready. The helpers hand
 * failures back as text, which becomes the Failed status. Files already staged with the right
 * digest are skipped, so a check that stopped halfway goes on with the remaining ones.
 */
#include "gui/update/check.h"

#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "base/address.h"
#include "base/files.h"
#include "base/text.h"
#include "base/version.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "gui/i18n/i18n.h"
#include "gui/store/settings.h"
#include "imza/ed25519.h"
#include "net/fetch.h"

namespace kvd::update {

void set_update_status(StatusSlot& slot, const std::function<void()>& repaint, UpdateStatus status) {
  slot.set(std::move(status));
  if (repaint) repaint();
}

std::vector<std::string> candidate_addresses(const std::string& first, bool beta_channel) {
  std::vector<std::string> out{first};
  if (beta_channel && first == store::kDefaultUpdateUrl) out.emplace_back(store::kBetaUpdateUrl);
  return out;
}

namespace {

constexpr int kBackgroundNice = 10;

DownloadOptions options_of(const UpdateJob& job, std::string_view address) {
  return job.options_for ? job.options_for(address) : DownloadOptions{};
}

// One candidate's manifest, checked from its address to its entries; the error text otherwise.
std::expected<Manifest, std::string> fetch_manifest(const std::string& address, const DownloadOptions& options) {
  if (!is_https_or_loopback_url(address)) return std::unexpected("guncelleme adresi https olmali");
  auto body = http_get_bytes(address, options);
  if (!body) return std::unexpected(body.error().fmt());
  auto signature = http_get_bytes(address + ".sig", options);
  if (!signature) return std::unexpected("bildirim imzasi alinamadi");
  // The signature covers the raw bytes of the body, so it is verified before anything in them is
  // parsed.
  if (!imza::verify_signature(imza::release_key(), body->text, signature->text))
    return std::unexpected("bildirim imzasi gecersiz");
  auto manifest = read_manifest(body->text);
  if (!manifest) return std::unexpected("bildirim dosyasi bozuk: " + manifest.error());
  if (!manifest_entries_valid(*manifest)) return std::unexpected("bildirim dosyasinda gecersiz kayit");
  return manifest;
}

// The newest valid manifest of all candidates (the earlier wins a tie), else the
// first candidate's error.
std::expected<Manifest, std::string> choose_manifest(const UpdateJob& job) {
  std::optional<Manifest> chosen;
  std::optional<std::string> first_error;
  for (const auto& address : job.candidates) {
    auto m = fetch_manifest(address, options_of(job, address));
    if (!m) {
      // A failed candidate does not end the search; its error is reported only if no other
      // candidate gives a valid manifest.
      if (!first_error) first_error = std::move(m.error());
      continue;
    }
    // If the first address gives 2.1 and the second also 2.1, the first stays; 2.2 from the second
    // would replace it.
    if (!chosen || version_is_newer(m->version, chosen->version)) chosen = std::move(*m);
  }
  if (chosen) return std::move(*chosen);
  return std::unexpected(first_error.value_or(std::string()));
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove(p, ignored);
}

// One file into the staging folder, verified whole by the engine; the failure text otherwise.
std::optional<std::string> stage_file(const UpdateJob& job, const FileEntry& entry, const std::filesystem::path& target,
                                      const std::string& digest) {
  DownloadOptions options = options_of(job, entry.url);
  // Set after options_of, so the digest and the connection settings here override whatever
  // options_for returned.
  options.sha256 = digest;
  // This tests the pointer, not the flag behind it: an automatic check gets one connection even
  // while no download is running.
  options.connections = job.jobs_running ? 1 : 4;
  options.auto_connections = false;
  Progress progress;
  // Probe and download failures end in the same Status, so the removal below covers both.
  Status done = [&]() -> Status {
    auto probe = probe_url(entry.url, options);
    if (!probe) return fail(std::move(probe.error()));
    return download_dispatch(entry.url, target, options, progress, *probe);
  }();
  if (done) return std::nullopt;
  remove_quietly(target);
  remove_quietly(path_with_suffix(target, ".part"));
  remove_quietly(path_with_suffix(target, ".part.kvd"));
  return entry.name + ": " + (done.error().has_key("err.sha") ? tr("upd.sha_failed") : done.error().fmt());
}

}  // namespace

void run_update_check(const UpdateJob& job) {
  auto set = [&](UpdateStatus s) { set_update_status(*job.status, job.repaint, std::move(s)); };
  const bool automatic = job.jobs_running != nullptr;
  if (automatic) {
    // This thread only (the engine's threads started from it inherit the value);
    // a thread that is already lower stays so.
    const auto self = static_cast<id_t>(gettid());
    // Nice values rise as priority falls: 0 becomes 10, while 15 stays 15.
    if (getpriority(PRIO_PROCESS, self) < kBackgroundNice) setpriority(PRIO_PROCESS, self, kBackgroundNice);
    std::this_thread::sleep_for(job.start_delay);
  }
  auto chosen = choose_manifest(job);
  if (!chosen) return set(state::Failed{std::move(chosen.error())});
  const Manifest& manifest = *chosen;
  // An equal version also ends here, not just an older one.
  if (!version_is_newer(manifest.version, VERSION)) return set(state::Latest{});

  const std::filesystem::path staging = staging_folder(job.data_folder, manifest.version);
  std::error_code ignored;  // a folder that cannot be made fails the downloads, which say why
  std::filesystem::create_directories(staging, ignored);
  std::size_t done = 0;
  for (const auto& entry : manifest.files) {
    set(state::Downloading{manifest, done, manifest.files.size()});
    const std::filesystem::path target = staging / entry.name;
    const std::string digest = ascii_lower(entry.sha256);
    // Counted before the skip below, so an already staged file counts too: with three files the
    // published values are 0, 1 and 2 of 3.
    ++done;
    if (sha256_file_hex(target) == digest) continue;  // staged by an earlier check
    remove_quietly(target);
    while (automatic && job.jobs_running->load()) std::this_thread::sleep_for(job.busy_poll);
    // The first failure ends the check, but files staged before it stay and pass the digest
    // comparison next time.
    if (auto failed = stage_file(job, entry, target, digest)) return set(state::Failed{std::move(*failed)});
  }
  set(state::Ready{manifest, staging});
}

}  // namespace kvd::update

// What an update server hands over: a signature text and a manifest body. The
// signature check takes both as they come; the manifest is read as its signer wrote it.
#include "fuzz.h"
#include "gui/update/manifest.h"
#include "imza/ed25519.h"

KVD_FUZZ_TARGET {
  const auto [signature, body] = kvd::fuzz::split_pair(kvd::fuzz::text(data, size));
  (void)kvd::imza::verify_signature(kvd::imza::release_key(), body, signature);
  kvd::fuzz::record_round_trip<kvd::update::Manifest>(body);
  if (auto m = kvd::update::read_manifest(body)) {
    if (kvd::update::manifest_entries_valid(*m))
      for (const auto& f : m->files) kvd::fuzz::check(kvd::update::is_program_file_name(f.name), "only programs pass");
    (void)kvd::update::version_is_newer(m->version, "1.2.3-beta");
  }
  return 0;
}

#pragma once
// Installing a staged release beside the running program: each replaced program
// file kept as "<name>.eski", everything undone when one step fails, and the new
// program started before the old one may end. The leftovers go at the next start.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/update/manifest.h"

namespace kvd::update {

// What the restart button hands over: the ready manifest and its staging folder.
struct UpdateInstall {
  Manifest manifest;
  std::filesystem::path staging;
};

// One file handled while installing: the program file and its backup.
struct Replacement {
  std::filesystem::path target;
  std::filesystem::path backup;
};

// Undoes the replacements from the last to the first: a backup goes back over its
// target, a target without one (a new file) is deleted. Empty when all went back,
// else "; geri alinamayanlar (yedekler .eski olarak duruyor): " and the failures.
std::string rollback_update(std::span<const Replacement> done);

// Where the release goes and what is started afterwards.
struct InstallPlace {
  std::filesystem::path program_dir;   // empty: unknown
  std::filesystem::path program_file;  // the running program, as it was at start-up
  std::uint32_t pid = 0;               // the running process
};

// Starts a program from its argument list without waiting; the error text when
// it did not start.
using Starter = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

// Verifies and installs every file, then starts `program_file --guncellendi <pid>`.
// Success means the new program runs and this one must end; anything else has
// been undone and the text says what failed.
std::expected<void, std::string> install_update(const UpdateInstall& install, const InstallPlace& place,
                                                const Starter& start);

// At every start: the programs' ".eski" backups beside the program (these three
// names and no other file); after an update (`updated`) also the staging folders.
void clean_update_leftovers(const std::optional<std::filesystem::path>& program_dir,
                            const std::filesystem::path& data_folder, bool updated);

}  // namespace kvd::update

#pragma once
// Installing a staged release beside the running program. Every new program is
// first written whole under a temporary name beside its target and flushed; then a
// mark in the data folder records the install, and each program is renamed over
// its target, the old one kept as "<name>.eski". A start that finds the mark
// finishes the renames or puts every backup back, so the programs are all old or
// all new; the backups go once the new program has started and the mark is gone.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/program.h"
#include "gui/update/manifest.h"

namespace kvd::update {

// What the restart button hands over: the ready manifest and its staging folder.
struct UpdateInstall {
  Manifest manifest;
  std::filesystem::path staging;
};

// A file as an install knows it: its inode number and the moment it was last
// written, which neither a rename nor a second name changes (an inode number alone
// may come back for a file made after one of ours was deleted).
struct FileId {
  std::uint64_t inode = 0;
  std::int64_t written_ns = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  static const json::Record<FileId>& json_record();
};
// The file at the path itself (a link is not followed); none when there is none.
std::optional<FileId> file_id(const std::filesystem::path& path);

// One program of an install: where it goes, the temporary file that holds the new
// one until it is renamed there, and the backup of the one it replaces, so that an
// undo never takes another file for ours.
struct Replacement {
  std::filesystem::path target;
  std::filesystem::path temporary;
  FileId new_file;
  std::optional<FileId> old_file;  // none: the program is new here
  std::filesystem::path backup() const;
};

// Undoes the replacements from the last to the first: a backup goes back over its
// target, a new program is deleted, a temporary file not yet renamed is removed.
// Empty when all went back, else "; geri alinamayanlar (yedekler .eski olarak
// duruyor): " and the failures.
std::string rollback_update(std::span<const Replacement> done);

// Where the release goes and what is started afterwards.
struct InstallPlace {
  std::filesystem::path program_dir;   // empty: unknown
  std::filesystem::path program_file;  // the running program, as it was at start-up
  std::uint32_t pid = 0;               // the running process
  std::filesystem::path data_folder;   // where the mark of an install in progress goes
};

// Starts a program from its argument list without waiting; the error text when
// it did not start.
using Starter = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

// Called after each step that changes a file, for tests that stop the install there.
using StepHook = std::function<void()>;

// Verifies and installs every file, then starts `program_file --guncellendi <pid>`.
// Success means the new program runs and this one must end; anything else has
// been undone and the text says what failed.
std::expected<void, std::string> install_update(const UpdateInstall& install, const InstallPlace& place,
                                                const Starter& start, const StepHook& after_step = {});

// The mark of an install in progress, in the data folder.
std::filesystem::path install_mark_path(const std::filesystem::path& data_folder);

// What a start did with an install that did not end: there was none, it finished
// the renames, it put the old programs back, or it could do neither (the mark stays
// for the next start, and the backups with it).
enum class Interrupted : std::uint8_t { None, Completed, Undone, Unsettled };
Interrupted settle_interrupted_install(const std::filesystem::path& data_folder, const StepHook& after_step = {});

// At start-up: an install that did not end is settled first. With none left, a
// start of the new program (`updated`) removes the programs' ".eski" backups
// (these three names and no other file) and the staging folders; at every start
// the temporary files of an install that died before its mark (older than the
// start, `started`) are swept.
void clean_update_leftovers(const std::optional<std::filesystem::path>& program_dir,
                            const std::filesystem::path& data_folder, bool updated,
                            std::chrono::system_clock::time_point started = program_started());

}  // namespace kvd::update

#pragma once
// The program's own fatal errors ("panics") and fatal signals, recorded as crash
// reports in the data folder before the process ends.
#include <filesystem>
#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace kvd::crash {

struct PanicInfo {
  std::string message;  // "" when the fault carried no text
  std::string file;     // as the build records it
  unsigned line = 0;
};

// The hook body: a pending report of kind "panic" with the scrubbed message (at
// most 2000 characters), once per source location in a run.
void report_panic(const std::filesystem::path& data, const PanicInfo& info);

using PanicHook = std::function<void(const PanicInfo&)>;
// Puts report_panic in front of the hook installed so far (at first the one
// that prints the panic to standard error); uncaught exceptions become panics
// too, with the exception's text.
void install_panic_hook(const std::filesystem::path& data);

// Ends the process after the panic hook: exit code 101.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Crash notes that fatal signals of earlier runs left in the reports folder become
// reports of kind "windows"; each note is deleted.
void harvest_crash_notes(const std::filesystem::path& data);

// Creates the reports folder, prepares this process's note path and takes
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack: the first of
// them writes the note, then the signal ends the process as it would have.
void install_crash_signal_hook(const std::filesystem::path& data);

// The note a fatal signal leaves, in UTF-16LE units, at most kNoteUnits: "0x" and
// the signal number as 8 upper-case hex digits, "|", the file name of the module
// holding the faulting instruction and "+0x" with the offset into it; without a
// module "?" and "+0x" with the address itself. Safe inside a signal handler.
inline constexpr std::size_t kNoteUnits = 400;
std::size_t build_crash_note(char16_t (&out)[kNoteUnits], int signal, const char* module_path,
                             unsigned long value);

}  // namespace kvd::crash

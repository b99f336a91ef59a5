/*
 * Turns panics and fatal signals into crash reports by two separate paths. A panic, or an
 * exception that reaches std::terminate, runs the installed hook chain in normal code, writes its
 * report at once and exits with code 101. A fatal signal only writes a small UTF-16 note from
 * storage prepared beforehand, then lets the signal's default action end the process.
 * harvest_crash_notes later turns such notes into reports and deletes them. Both install functions
 * must have run before the failures they are to record.
 */
#include "gui/crash/hook.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "gui/crash/report.h"
#include "gui/crash/scrub.h"

namespace kvd::crash {

namespace {

constexpr std::size_t kMessageChars = 2000;
constexpr int kPanicExitCode = 101;

// ---- panics

std::mutex seen_lock;
bool seen_broken = false;  // a panic broke off while holding seen_lock
std::vector<std::string> seen_locations;

// A function-local static exists as soon as the first caller needs it, even during static
// initialisation. The reference is not guarded by a lock, so replace the hook before other threads
// can panic.
PanicHook& current_hook() {
  static PanicHook hook = [](const PanicInfo& info) {
    std::string where = info.line ? info.file + ":" + std::to_string(info.line) : info.file;
    std::fprintf(stderr, "MarluneDownloadManager: panic at %s: %s\n", where.c_str(), info.message.c_str());
  };
  return hook;
}

std::string location_of(const PanicInfo& info) {
  std::string file = info.file;
  std::replace(file.begin(), file.end(), '\\', '/');
  if (info.line == 0) return file;
  return file + ":" + std::to_string(info.line);
}

// Only one panic runs the hooks; a second thread's waits for the first to end
// the process, a panic inside the hooks ends it at once.
std::mutex panic_lock;
thread_local bool in_panic = false;

[[noreturn]] void run_panic(const PanicInfo& info) {
  // This test must precede the lock: a panic inside the hooks would otherwise wait for a mutex its
  // own thread holds.
  if (in_panic) std::_Exit(kPanicExitCode);
  in_panic = true;
  panic_lock.lock();
  current_hook()(info);
  // _Exit does not flush the standard streams, so their buffered output would be lost without
  // this. It also skips static destructors, which other running threads could trip over.
  std::fflush(nullptr);
  std::_Exit(kPanicExitCode);
}

[[noreturn]] void on_terminate() {
  PanicInfo info{"", "?", 0};
  // Rethrowing is the way to get at the message of an exception of unknown type. Other types, and
  // a terminate without an exception, leave the message empty; the location stays "?".
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      info.message = ex.what();
    } catch (const std::string& s) {
      info.message = s;
    } catch (const char* s) {
      info.message = s ? s : "";
    } catch (...) {
    }
  }
  run_panic(info);
}

// ---- fatal signals: everything the handler touches is prepared here

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
char note_path[4096];
std::atomic<bool> note_path_set{false};
// Only the first fatal signal writes the note; a later one, even from inside the handler's own
// work, goes straight to the default action.
std::atomic<bool> note_written{false};
// After a stack overflow the normal stack has no room for the handler, so it runs on this one.
alignas(16) char alt_stack[64 * 1024];

struct NoteWriter {
  char16_t (&out)[kNoteUnits];
  std::size_t n = 0;

  void unit(char16_t u) {
    // Units beyond the buffer are dropped, so a long module name shortens the note instead of
    // overrunning it.
    if (n < kNoteUnits) out[n++] = u;
  }
  void ascii(const char* s) {
    while (*s) unit(static_cast<char16_t>(*s++));
  }
  // Digits are collected lowest first and written in reverse: 11 with min_digits 8 becomes
  // "0000000B", and 0 with 1 becomes "0". min_digits must not exceed the size of digits.
  void hex(unsigned long v, int min_digits) {
    char digits[2 * sizeof v];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (count < min_digits) digits[count++] = '0';
    while (count > 0) unit(static_cast<char16_t>(digits[--count]));
  }
  // UTF-8 to UTF-16 by hand: no library call is safe here.
  void utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
      unsigned c = *p, len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
      bool ok = len != 0;
      for (unsigned i = 1; ok && i < len; ++i) {
        // The terminating zero is no continuation byte, so a sequence cut short at the end of the
        // string stops here and is never read past.
        ok = (p[i] & 0xC0) == 0x80;
        if (ok) cp = (cp << 6) | (p[i] & 0x3F);
      }
      // A bad sequence gives one U+FFFD and moves on by a single byte, so decoding can pick up
      // again at the next valid character.
      if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        len = 1;
      }
      p += len;
      if (cp >= 0x10000) {
        // For U+1F600 this leaves 0xF600, which splits into the pair 0xD83D and 0xDE00.
        cp -= 0x10000;
        unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
        unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        unit(static_cast<char16_t>(cp));
      }
    }
  }
};

// Leaves p on the first character that is not a digit. Only lower-case digits are taken, the form
// in which the maps file has them.
unsigned long parse_hex(const char*& p) {
  unsigned long v = 0;
  for (;; ++p) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return v;
    v = v * 16 + static_cast<unsigned long>(d);
  }
}

struct Module {
  char path[512];
  unsigned long base = 0;
  bool found = false;
};

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void look_at_line(const char* line, unsigned long address, Module& current, Module& hit) {
  const char* p = line;
  unsigned long start = parse_hex(p);
  if (*p++ != '-') return;
  unsigned long end = parse_hex(p);
  // Skips permissions, offset, device and inode. The rest of the line is the path, which may
  // itself contain spaces.
  for (int field = 0; field < 4 && *p; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  // A file's mappings follow each other; its first one is where it was loaded.
  if (std::strncmp(current.path, p, sizeof current.path) != 0) {
    std::size_t i = 0;
    for (; p[i] && i + 1 < sizeof current.path; ++i) current.path[i] = p[i];
    current.path[i] = 0;
    current.base = start;
  }
  // Anonymous mappings and names such as "[stack]" do not begin with a slash and are never a hit.
  // If a file's first mapping starts at 0x7000 and the address 0x8234 lies in its second, the base
  // stays 0x7000 and the offset is 0x1234.
  if (address >= start && address < end && current.path[0] == '/') {
    hit = current;
    hit.found = true;
  }
}

// Uses plain open and read with a stack buffer because it runs inside the signal handler, where
// stdio and allocation may deadlock. Not found means the file could not be opened or no file
// mapping holds the address.
Module module_of(unsigned long address) {
  Module current{}, hit{};
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hit;
  char buf[4096];
  std::size_t have = 0;
  bool skipping = false;  // inside a line longer than the buffer
  for (;;) {
    ssize_t got = ::read(fd, buf + have, sizeof buf - 1 - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < have; ++i) {
      if (buf[i] != '\n') continue;
      buf[i] = 0;
      if (!skipping && !hit.found) look_at_line(buf + begin, address, current, hit);
      skipping = false;
      begin = i + 1;
    }
    // A full buffer without a line end is thrown away, and skipping makes the loop ignore the rest
    // of that line too.
    if (begin == 0 && have == sizeof buf - 1) {
      skipping = true;
      have = 0;
    } else {
      // Moves the unfinished last line to the front, so the next read completes it.
      std::memmove(buf, buf + begin, have - begin);
      have -= begin;
    }
  }
  ::close(fd);
  return hit;
}

// Prefers the program counter, since for a bad memory access si_addr is the data address and not
// the code that touched it.
unsigned long instruction_address(const siginfo_t* info, const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  if (uc) return static_cast<unsigned long>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc) return static_cast<unsigned long>(uc->uc_mcontext.pc);
#else
  (void)uc;
#endif
  return reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr);
}

// The default action has to be back in place before the raise, or the signal would enter this
// handler again. The process then ends by the original signal, which its parent can see.
void end_with_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered once the handler returns; a fault repeats by itself
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!note_written.exchange(true) && note_path_set.load()) {
    const unsigned long address = instruction_address(info, context);
    Module m = module_of(address);
    char16_t units[kNoteUnits];
    // Inside a known module the note holds the offset from its base, which stays the same wherever
    // the module is loaded; otherwise it holds the raw address.
    std::size_t n = build_crash_note(units, sig, m.found ? m.path : nullptr, m.found ? address - m.base : address);
    int fd = ::open(note_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const char* bytes = reinterpret_cast<const char*>(units);
      std::size_t left = n * 2;
      // write may take only part of the bytes, so it is repeated until all are out or it fails.
      while (left > 0) {
        ssize_t w = ::write(fd, bytes, left);
        if (w <= 0) break;
        bytes += w;
        left -= static_cast<std::size_t>(w);
      }
      ::close(fd);
    }
  }
  end_with_default(sig);
  errno = saved_errno;
}

// Joins surrogate pairs, turns a lone surrogate into U+FFFD and ignores an odd last byte, so a
// note cut short still decodes.
std::string decode_utf16le(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(out, u);
  }
  return out;
}

}  // namespace

// Signal 11 at offset 0x1A2B of "/usr/lib/libx.so" gives "0x0000000B|libx.so+0x1A2B". The result
// is the number of units written, with no terminating zero. harvest_crash_notes splits the text at
// the bar.
std::size_t build_crash_note(char16_t (&out)[kNoteUnits], int signal, const char* module_path, unsigned long value) {
  NoteWriter w{out};
  w.ascii("0x");
  w.hex(static_cast<unsigned>(signal), 8);
  w.unit(u'|');
  if (module_path) {
    const char* name = module_path;
    for (const char* p = module_path; *p; ++p)
      if (*p == '/') name = p + 1;
    w.utf8(name);
  } else {
    w.unit(u'?');
  }
  w.ascii("+0x");
  w.hex(value, 1);
  return w.n;
}

void report_panic(const std::filesystem::path& data, const PanicInfo& info) {
  const std::string location = location_of(info);
  // Never waits: if the lock is taken, the report is written without the check for repeats.
  if (seen_lock.try_lock()) {
    std::lock_guard held(seen_lock, std::adopt_lock);
    if (!seen_broken) {
      // Stays true if the search or the insertion throws, and later calls then leave the list
      // alone and always report.
      seen_broken = true;
      const bool seen = std::find(seen_locations.begin(), seen_locations.end(), location) != seen_locations.end();
      if (!seen) seen_locations.push_back(location);
      seen_broken = false;
      if (seen) return;
    }
  }
  Report r = Report::make("panic");
  r.message = std::string(first_code_points(scrub_text(info.message), kMessageChars));
  r.location = location;
  write_report(data, r);
}

void install_panic_hook(const std::filesystem::path& data) {
  // The old hook is taken out before it is replaced, so the new one can call it after writing the
  // report.
  PanicHook previous = current_hook();
  current_hook() = [data, previous = std::move(previous)](const PanicInfo& info) {
    report_panic(data, info);
    previous(info);
  };
  std::set_terminate(on_terminate);
}

void panic(std::string_view message, std::source_location where) {
  run_panic(PanicInfo{std::string(message), where.file_name(), where.line()});
}

void harvest_crash_notes(const std::filesystem::path& data) {
  std::error_code ec;
  std::filesystem::directory_iterator it(reports_dir(data), ec);
  if (ec) return;
  // The notes are collected first, so that no file is removed while the directory is being read.
  std::vector<std::filesystem::path> notes;
  for (const auto& entry : it) {
    const std::filesystem::path& path = entry.path();
    if (utf8_lossy(path.filename().string()).starts_with("yerel_") && path.extension() == ".txt")
      notes.push_back(path);
  }
  for (const auto& path : notes) {
    if (auto bytes = read_file(path)) {
      std::string text = decode_utf16le(*bytes);
      // Text without a bar becomes the code as a whole, with "?" as its place.
      std::string code = text, place = "?";
      if (auto bar = text.find('|'); bar != std::string::npos) {
        code = text.substr(0, bar);
        place = text.substr(bar + 1);
      }
      Report r = Report::make("windows");
      r.thread.clear();  // the crashed thread is not known
      struct stat st {};
      // The note was written at the moment of the crash, so its modification time dates the
      // report.
      if (::stat(path.c_str(), &st) == 0 && st.st_mtime >= 0) r.time = static_cast<std::uint64_t>(st.st_mtime);
      r.message = "istisna " + code;
      r.location = place;
      write_report(data, r);
    }
    std::error_code ignored;
    // Runs for unreadable notes too, so they are not tried again at each harvest.
    std::filesystem::remove(path, ignored);
  }
}

void install_crash_signal_hook(const std::filesystem::path& data) {
  std::error_code ec;
  // The handler can create the note but not its folder, so the folder has to exist beforehand.
  std::filesystem::create_directories(reports_dir(data), ec);
  if (!note_path_set.load()) {
    const std::string path = (reports_dir(data) / ("yerel_" + std::to_string(::getpid()) + ".txt")).string();
    // A path that does not fit leaves note_path_set false; the handler then writes no note and
    // only ends the process.
    if (path.size() < sizeof note_path) {
      std::memcpy(note_path, path.c_str(), path.size() + 1);
      note_path_set.store(true);
    }
  }
  // A signal stack belongs to the thread that sets it, here the caller's.
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace kvd::crash

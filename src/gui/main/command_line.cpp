/*
 * Reads the start-up switches and turns the file-manager ones into requests. args_to_requests
 * gathers addresses from the clipboard, a list file or a shortcut, and make_ipc_request picks the
 * command by their count. A file that cannot be read counts as empty text, and a request without
 * addresses still goes out as "noclip".
 */
#include "gui/main/command_line.h"

#include <sys/stat.h>

#include <limits>

#include "base/files.h"
#include "base/text.h"
#include "gui/grabber/links.h"
#include "gui/store/web.h"

namespace kvd::startup {

namespace {

constexpr std::uintmax_t kMaxTextFile = 8u << 20;

}  // namespace

std::optional<std::string> switch_value(Args args, std::string_view name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return std::nullopt;
}

std::vector<std::string> switch_values(Args args, std::string_view name) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) out.push_back(args[i + 1]);
  return out;
}

bool has_switch(Args args, std::string_view name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

StartJob read_start_job(Args args) {
  StartJob job;
  // The order decides: icon writing wins over the browser set-up, and after either one the process
  // to wait for is not read.
  if (auto folder = switch_value(args, "--simge-yaz")) {
    job.kind = StartJob::Kind::WriteIcons;
    job.icon_folder = *folder;
    return job;
  }
  if (has_switch(args, "--tarayici-kur")) {
    job.kind = StartJob::Kind::InstallBrowser;
    return job;
  }
  std::uint64_t pid = 0;
  // A number that does not parse or exceeds 32 bits leaves wait_for empty; a plain cast would cut
  // it down to some other process's number.
  if (auto value = switch_value(args, "--guncellendi");
      value && parse_decimal(*value, pid) && pid <= std::numeric_limits<std::uint32_t>::max())
    job.wait_for = static_cast<std::uint32_t>(pid);
  return job;
}

Request make_ipc_request(const std::vector<std::string>& urls, const std::string& folder) {
  Request r;
  if (urls.empty()) {
    r.cmd = "noclip";
    return r;
  }
  r.folder = folder;
  if (urls.size() == 1) {
    r.cmd = "add";
    r.url = urls.front();
    return r;
  }
  r.cmd = "bulk";
  for (const auto& u : urls) {
    // The separator goes before each address but the first, so "a" and "b" become "a", LF, "b".
    if (!r.url.empty()) r.url += '\n';
    r.url += u;
  }
  return r;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The size is asked first so that a huge file is not loaded, and checked again after reading
  // because the file may have grown in between.
  std::uintmax_t size = std::filesystem::file_size(path, ec);  // follows links
  if (ec || size > kMaxTextFile) return "";
  auto text = read_file(path);
  if (!text || text->size() > kMaxTextFile) return "";
  return utf8_lossy(*text);
}

std::string shortcut_url(std::string_view text) {
  for (std::string_view piece : split_lines(text)) {
    std::string_view line = trim_unicode_space(piece);
    if (line.starts_with("URL=")) return std::string(trim_unicode_space(line.substr(4)));
  }
  return "";
}

std::vector<Request> args_to_requests(Args args, const std::function<std::optional<std::string>()>& clipboard) {
  // Each switch here needs a value, so fewer than two arguments cannot hold one.
  if (args.size() < 2) return {};
  if (auto folder = switch_value(args, "--buraya")) {
    std::vector<std::string> urls;
    // The clipboard function may be unset, and calling an empty std::function throws.
    if (auto text = clipboard ? clipboard() : std::nullopt) urls = grabber::extract_urls(*text);
    return {make_ipc_request(urls, *folder)};
  }
  if (auto list = switch_value(args, "--liste"))
    return {make_ipc_request(grabber::extract_urls(read_text_file(*list)), "")};
  if (auto shortcut = switch_value(args, "--kisayol")) {
    std::string url = shortcut_url(read_text_file(*shortcut));
    std::vector<std::string> urls;
    if (store::is_url(url)) urls.push_back(std::move(url));
    return {make_ipc_request(urls, "")};
  }
  return {};
}

}  // namespace kvd::startup

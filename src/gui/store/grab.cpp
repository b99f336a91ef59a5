/*
 * Stores the grab projects, keeps track of the links each has already seen, and picks the project
 * whose automatic scan is due. Loading and saving follow the download list: secrets in a project's
 * address are sealed on saving and opened when a box is given. Seen links are kept without
 * passwords, so remember_seen and seen_key both strip them before a link is stored or compared.
 */
#include "gui/store/grab.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/address.h"
#include "gui/store/data_file.h"
#include "gui/store/sealed.h"

namespace kvd::store {

const json::Record<GrabProject>& GrabProject::json_record() {
  // Unlike the main fields of a download row, none of these is marked required.
  static const auto r = json::Record<GrabProject>("GrabProject")
                            .field("name", &GrabProject::name)
                            .field("url", &GrabProject::url)
                            .field("depth", &GrabProject::depth)
                            .field("same_site", &GrabProject::same_site)
                            .field("include", &GrabProject::include)
                            .field("exclude", &GrabProject::exclude)
                            .field("min_mb", &GrabProject::min_mb)
                            .field("max_mb", &GrabProject::max_mb)
                            .field("only_types", &GrabProject::only_types)
                            .field("seen", &GrabProject::seen)
                            .field("auto_hours", &GrabProject::auto_hours)
                            .field("last_scan", &GrabProject::last_scan)
                            .field("sealed", &GrabProject::sealed, json::omit_empty);
  return r;
}

std::vector<GrabProject> load_grab_projects(const std::filesystem::path& data_folder, const SecretBox* box) {
  auto projects = load_list_file<GrabProject>(data_folder, kGrabProjectsFile);
  if (box) open_sealed_projects(projects, *box);
  return projects;
}

bool save_grab_projects(const std::filesystem::path& data_folder, std::vector<GrabProject> projects,
                        const SecretBox* box) {
  // The projects are a copy, so sealing and stripping leave the caller's list as it was. nullptr
  // stands for the headers, which a project does not have.
  for (GrabProject& p : projects) {
    seal_secrets(p.url, nullptr, p.sealed, box);
    // An older file's seen links may still hold the password of the page they came from.
    for (std::string& link : p.seen) link = address_without_password(link);
  }
  return save_data_file(data_folder, kGrabProjectsFile, data_file_text(projects));
}

bool grab_projects_unsealed(const std::filesystem::path& data_folder) {
  if (readable_by_others(data_folder, kGrabProjectsFile)) return true;
  // Loaded without a box on purpose: an opened project would hold its secret in the clear and
  // always count as unsealed. Loading also marks the file rejected if some of its rows do not
  // read.
  return std::ranges::any_of(load_grab_projects(data_folder), [](const GrabProject& p) {
    return holds_plain_secret(p.url, nullptr) ||
           std::ranges::any_of(p.seen, [](const std::string& link) { return holds_plain_secret(link, nullptr); });
  });
}

void open_sealed_projects(std::vector<GrabProject>& projects, const SecretBox& box) {
  for (GrabProject& p : projects) open_secrets(p.url, nullptr, p.sealed, box);
}

void remember_seen(std::vector<std::string>& seen, std::span<const std::string> links) {
  std::unordered_set<std::string> known;
  // Older entries are compared in stripped form too, so one stored with a password still matches
  // its link; the entry itself is not rewritten.
  for (const auto& link : seen) known.insert(address_without_password(link));
  for (const auto& link : links) {
    std::string kept = address_without_password(link);
    // insert copies kept, so moving it afterwards is fine. Its result also filters out repeats
    // within links.
    if (known.insert(kept).second) seen.push_back(std::move(kept));
  }
  // New links are added at the end, so the oldest go first: at kMaxSeen + 3 entries the first
  // three are erased. A link dropped here counts as new when it turns up again.
  if (seen.size() > kMaxSeen) seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seen.size() - kMaxSeen));
}

std::string seen_key(std::string_view link, std::string_view start) {
  // Ends in the same stripping step as remember_seen, so the key can be compared with the stored
  // entries.
  return address_without_password(with_login_of(link, start));
}

bool remember_seen_of(std::vector<GrabProject>& projects, std::string_view name,
                      std::span<const std::string> links) {
  for (auto& project : projects) {
    // Only the first project of that name is updated; false means there is none.
    if (project.name != name) continue;
    remember_seen(project.seen, links);
    return true;
  }
  return false;
}

// Returns the first due project in list order, not the one that has waited longest. The pointer
// goes into projects and lasts only until that vector changes.
const GrabProject* due_grab_project(const std::vector<GrabProject>& projects, std::uint64_t now) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const auto& p : projects) {
    if (p.auto_hours == 0 || p.url.empty()) continue;
    std::uint64_t wait = std::uint64_t{p.auto_hours} * 3600;
    // Times are in seconds: 6 hours make 21600, so a last scan at 1000 is due again at 22600. A
    // sum that would overflow becomes the maximum, which keeps a huge last_scan from wrapping into
    // an early due time.
    std::uint64_t due = p.last_scan > kMax - wait ? kMax : p.last_scan + wait;
    if (now >= due) return &p;
  }
  return nullptr;
}

}  // namespace kvd::store

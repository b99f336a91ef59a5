#pragma once
// Saved link-grabber projects, kept in grab_projects.json.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kvd::store {

class SecretBox;

struct GrabProject {
  std::string name;
  std::string url;
  std::uint32_t depth = 0;
  bool same_site = false;
  std::string include;
  std::string exclude;
  double min_mb = 0;
  double max_mb = 0;
  bool only_types = false;
  std::vector<std::string> seen;
  std::uint32_t auto_hours = 0;
  std::uint64_t last_scan = 0;
  // The password of the start address as the file gave it, while no box has opened
  // it: written back as it is, so a run without the key loses none.
  std::string sealed;
  static const json::Record<GrabProject>& json_record();
  friend bool operator==(const GrabProject&, const GrabProject&) = default;
};

// The list in file order, without a project that does not read (the file is then
// kept aside, data_file.h); empty when the file is missing or no list. The password in
// a start address is in the file only as a blob of the password box: the address
// comes back whole when `box` opens it, else without it (the blob kept in `sealed`).
std::vector<GrabProject> load_grab_projects(const std::filesystem::path& data_folder, const SecretBox* box = nullptr);
// Without a box, a password not yet protected is left out of the file.
bool save_grab_projects(const std::filesystem::path& data_folder, std::vector<GrabProject> projects,
                        const SecretBox* box = nullptr);
// Whether grab_projects.json is in an older program's form: readable by others, or a
// password in the clear in a start address or a seen link. Saved with a box, it is sealed.
bool grab_projects_unsealed(const std::filesystem::path& data_folder);
// Puts back the passwords of projects read before the box was there.
void open_sealed_projects(std::vector<GrabProject>& projects, const SecretBox& box);

// A project keeps the newest this many seen addresses.
inline constexpr std::size_t kMaxSeen = 50000;

// Appends the links not yet in `seen`, in order; only the newest kMaxSeen are kept.
// Links are kept and compared without a password (address_without_password), which
// a link found on a page with one in its address carries.
void remember_seen(std::vector<std::string>& seen, std::span<const std::string> links);
// A link as it is compared with the seen list of a project starting at `start`: without
// its password, and with the start address's user when it is of its site (with_login_of),
// as its crawl finds them now; older lists kept those without.
std::string seen_key(std::string_view link, std::string_view start);
// remember_seen on the seen list of the project named `name`; false when none has that name.
bool remember_seen_of(std::vector<GrabProject>& projects, std::string_view name,
                      std::span<const std::string> links);

// The first project due for an automatic rescan at the Unix second `now`, or nullptr.
const GrabProject* due_grab_project(const std::vector<GrabProject>& projects, std::uint64_t now);

}  // namespace kvd::store

// Exporting the download list's addresses to a text file and importing a list
// file into the batch window. The chooser and the file work run on the desktop's
// thread; the frame only starts them and takes their outcome.
#include <string>
#include <system_error>

#include "base/address.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "gui/app/app.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {
namespace {

std::string system_text(std::error_code ec) {
  const auto& cat = ec.category();
  return cat == std::system_category() || cat == std::generic_category() ? os_error_text(ec.value()) : ec.message();
}

}  // namespace

void App::export_list() {
  std::string text;
  bool has_login = false;
  for (const auto& row : downloads) {
    text += row.url + "\r\n";
    has_login = has_login || split_address(row.url).user_info.has_value();
  }
  FileChoice choice{FileChoice::Kind::Save, "Metin", {"txt"}, "indirmeler.txt", {}};
  ask_file(choice, [text = std::move(text), has_login, count = downloads.size(),
                    out = list_files](std::optional<std::filesystem::path> path) {
    if (!path) return;
    ListFileOutcome outcome;
    outcome.path = *path;
    AtomicWrite how;
    how.retry_rename = false;
    // The addresses go out as they are, logins included: then only the user reads them.
    how.owner_only = has_login;
    if (auto written = write_atomic(*path, text, how); written)
      outcome.exported = count;
    else
      outcome.error = system_text(written.error());
    out->push(std::move(outcome));
  });
}

void App::import_list() {
  FileChoice choice{FileChoice::Kind::Open, "Metin", {"txt", "lst", "csv"}, "", {}};
  ask_file(choice, [out = list_files](std::optional<std::filesystem::path> path) {
    if (!path) return;
    // An unreadable file opens the window with an empty list.
    auto bytes = read_file(*path);
    ListFileOutcome outcome;
    outcome.path = *path;
    outcome.imported = open_link_list(utf8_lossy(bytes ? *bytes : std::string()));
    out->push(std::move(outcome));
  });
}

void App::choose_folder(std::string target, const std::filesystem::path& start) {
  FileChoice choice;
  choice.kind = FileChoice::Kind::Folder;
  choice.start_folder = start;
  ask_file(choice, [target = std::move(target), out = folder_picks](std::optional<std::filesystem::path> path) {
    if (path) out->put(target, std::move(*path));
  });
}

void App::ask_file(const FileChoice& choice, FileChosen chosen) {
  // With no chooser the caller's wait ends as if the user had cancelled.
  desktop().choose_file(choice, chosen, [flag = no_file_chooser, chosen] {
    flag->store(true);
    chosen(std::nullopt);
  });
}

void App::handle_list_files() {
  if (no_file_chooser->exchange(false))
    toasts.push_back({std::nullopt, tr("chooser.none"), "", clock().frame_seconds(), 9, false});
  for (auto& outcome : list_files->take_all()) {
    if (outcome.imported) {
      bulk = std::move(*outcome.imported);
      continue;
    }
    Toast toast;
    if (outcome.exported) {
      toast.text = tr_with_u64("bulk.exported", *outcome.exported);
      toast.ok = true;
    } else {
      toast.text = tr("st.error") + ": " + outcome.error;
    }
    toast.detail = outcome.path.string();
    toast.created = clock().frame_seconds();
    toast.lifetime = 9.0;
    toasts.push_back(std::move(toast));
  }
}

}  // namespace kvd::app

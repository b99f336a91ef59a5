#pragma once
// What killed runs leave for the next start: the hidden folders of unpacks that
// never ended, beside the list's archives, and downloads finished unsaid.
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gui/store/downloads.h"

namespace kvd::app {

// The hidden folder an unpack into `target_name` fills before renaming it there, as
// mkdtemp's pattern: ".<target>.acilim-XXXXXX".
std::string unpack_scratch_pattern(std::string_view target_name);

// Whether `name` is such a folder's name for one of the archive stems: the target
// is the stem or "stem (n)", n from 2 to 999, and the six characters mkdtemp's.
bool is_unpack_scratch_name(std::string_view name, const std::set<std::string, std::less<>>& stems);

// Folders holding archives of the list, each with the stems of those archives.
using ArchiveFolders = std::map<std::filesystem::path, std::set<std::string, std::less<>>>;

// Removes, in each folder, the unpack folders of its stems last changed before
// `before` (an unpack under way changes its folder as it writes), with everything
// in them; a link is removed, never followed, and one of that name is left.
void sweep_unpack_leftovers(const ArchiveFolders& folders, std::chrono::system_clock::time_point before);

// A row the list keeps as downloading (its job ran when the program ended) whose
// file lies whole at its destination, with no engine's data file beside it (a resume
// file alone is what the move into place had yet to delete), had finished: the kill
// came before the list could say so. It becomes Done with the file's size
// instead of being fetched again over it. "Whole" is the row's size when it is
// known. Only such rows are looked at: one look at each destination, more where a
// file is there. How many were finished.
std::size_t finish_rows_left_whole(std::vector<store::Item>& rows);

}  // namespace kvd::app

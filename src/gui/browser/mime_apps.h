#pragma once
// The user's mimeapps.list: programs put on a type's "Open With" list without
// becoming the program that opens it. File managers list the programs of
// [Added Associations]; xdg-open and xdg-mime take only [Default Applications],
// then the types a program's own entry declares, so a program listed here alone
// never opens a folder or a text file on a double click. Only the names given are
// added or taken out; every other line stays as it was.
#include <string>
#include <string_view>
#include <vector>

namespace kvd::browser {

struct Association {
  std::string mime;        // "inode/directory"
  std::string desktop_id;  // the entry's file name in an applications folder
  // The program that opens the type now, put first on a list that has no other:
  // GIO takes a list's first program as the type's opener when no default is named.
  std::string ahead = {};
};

// The text with each id listed for its type under [Added Associations], after
// the programs listed there already (add), or taken off those lists (remove);
// a list left empty goes, and so does a group left empty.
std::string with_associations(std::string_view text, const std::vector<Association>& associations, bool add);

// The ids listed for `mime` under [Added Associations], in order.
std::vector<std::string> added_associations(std::string_view text, std::string_view mime);

}  // namespace kvd::browser

/*
 * Hands out the commit and date macros the build must define.
 */
#include "gui/crash/build_info.h"

namespace kvd::crash {

std::string_view build_git() { return KVD_BUILD_GIT; }
std::string_view build_date() { return KVD_BUILD_DATE; }

}  // namespace kvd::crash

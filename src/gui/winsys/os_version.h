#pragma once
// The system's name and version for crash reports and feedback: PRETTY_NAME of
// os-release and the kernel release, such as
// "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)".
#include <string>
#include <string_view>

namespace kvd::winsys {

// Worked out on the first call and kept for the life of the process.
const std::string& windows_version_text();

// The text for a given os-release file's content and kernel release: "Linux"
// when the file names no PRETTY_NAME, the release alone in parentheses.
std::string version_text(std::string_view os_release, std::string_view kernel_release);

// The value of one os-release assignment line's right side: quotes removed,
// backslash escapes inside double quotes resolved.
std::string os_release_value(std::string_view raw);

}  // namespace kvd::winsys

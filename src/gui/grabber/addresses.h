#pragma once
// Judging single addresses: the file name they stand for, their site, whether
// they may be web pages. Pure text functions; any thread may call them.
#include <string>
#include <string_view>

namespace kvd::grabber {

// The 47 extensions that mark a download, separated by single spaces.
inline constexpr std::string_view DOWNLOAD_EXTENSIONS =
    "zip rar 7z tar gz bz2 xz zst tgz iso img cab jar exe msi msix appx apk dmg pkg deb rpm bin mp4 mkv avi mov "
    "wmv flv webm m4v mpg mpeg mp3 flac wav aac ogg m4a opus pdf gguf safetensors pt pth onnx ckpt";

// The decoded last path segment (query and fragment ignored); empty for an
// address that ends in "/", the host for one without a path.
std::string file_name_from_url(std::string_view url);

// The lower-cased host with its port, without user and password; empty without "://".
std::string url_host_port(std::string_view url);

// True for a bare host, an extension-less last segment or a page extension
// (html, php, ...); never for FTP addresses.
bool is_page_url(std::string_view url);

// `lower_extension` (without the dot) is one of DOWNLOAD_EXTENSIONS.
bool has_download_extension(std::string_view lower_extension);

}  // namespace kvd::grabber

#pragma once
// Showing files and folders in the desktop's file manager. Each returns at once;
// a failure to start anything is ignored (the user simply sees nothing open).
#include <filesystem>

namespace kvd::winsys {

// The file or folder in its default application (xdg-open).
void open_path(const std::filesystem::path& path);

// The folder that holds `path`, with the item selected where the file manager
// offers org.freedesktop.FileManager1.ShowItems; else the folder is opened.
void show_in_folder(const std::filesystem::path& path);

}  // namespace kvd::winsys

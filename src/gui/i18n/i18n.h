#pragma once
// Translations: the active language's texts, English behind them, the key
// itself behind both. Process-wide; safe from any thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvd {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using LocaleTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct BuiltinLocale {
  std::string_view code;
  std::string_view json;
};
// The built-in tables in the order of the language lists.
std::span<const BuiltinLocale> builtin_locales();

struct Language {
  std::string code;
  std::string name;
  friend bool operator==(const Language&, const Language&) = default;
};

// A locale file: one JSON object of strings; a repeated key's later text counts.
std::optional<LocaleTable> parse_locale_file(std::string_view text);

std::string tr(std::string_view key);
std::optional<std::string> tr_opt(std::string_view key);
std::string tr_with(std::string_view key, std::string arg);
std::string tr_with_display(std::string_view key, std::string_view value);
std::string tr_with_u64(std::string_view key, std::uint64_t n);
std::string tr_with_u32(std::string_view key, std::uint32_t n);

void set_language(std::string_view code);
LocaleTable load_locale(std::string_view code);
// The active code; empty before the first set_language or while a switch runs.
std::string current_language();
std::vector<Language> available_languages();

// The folders searched for user files: beside the program, then the data folder.
struct ResourceRoots {
  std::optional<std::filesystem::path> program_dir;
  std::optional<std::filesystem::path> data_dir;
};
// By default the folder of the running program and data_dir(), asked afresh on
// every call; fixed roots replace both (tests, tools).
void set_resource_roots(ResourceRoots roots);
ResourceRoots resource_roots();
std::vector<std::filesystem::path> resource_dirs(std::string_view subfolder);

// Makes tr_opt the download library's error translator (once per process).
bool install_error_translator();

// Every "{0}" (or other placeholder) of text replaced by arg, left to right;
// inserted text is not rescanned.
std::string fill_placeholder(std::string_view text, std::string_view arg, std::string_view placeholder = "{0}");

}  // namespace kvd

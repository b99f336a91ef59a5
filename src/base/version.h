/*
 * Holds the program's version text, which the ping reply reports.
 */
#pragma once
namespace kvd {
inline constexpr const char* VERSION = "0.2.14-zevu";
}

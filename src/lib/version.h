/*
 * Defines one version string as an inline constant its includers share.
 */
#pragma once
namespace kvd {
inline constexpr const char* VERSION = "0.1.0";
}

#pragma once
// ISO base media boxes built in memory: a box is its 32-bit size, its type and
// its payload; a full box adds a version byte and 24 bits of flags.
#include <cstdint>
#include <string_view>

#include "media/bytes.h"

namespace kvd::media {

Bytes mp4_box(std::string_view type, ByteView payload);
Bytes write_full_box(std::string_view type, std::uint8_t version, std::uint8_t flags, ByteView payload);

// Concatenates boxes built one after another.
Bytes concat(std::initializer_list<ByteView> parts);

// The unity matrix of mvhd and tkhd.
void write_unity_matrix(ByteWriter& w);

}  // namespace kvd::media

#pragma once
// The password field: the settings keep only the protected form of a password;
// the field shows the plain text, unprotected once per field and stored text.
#include <string>

#include "gui/store/secret.h"

namespace kvd::ui {

// A masked single-line field `width` x 22 over the password whose protected form is
// `stored` (replaced in place); true in the frame in which it changed. When the
// typed password cannot be protected (no box, or the box fails), `stored` keeps
// its old value and secret_field_failed(id) holds until the field next changes.
bool secret_field(const char* id, std::string& stored, float width, const store::SecretBox* box);
bool secret_field_failed(const char* id);

// The plain text the field shows for `stored` (the cache, else the box).
std::string secret_plain_text(const char* id, const std::string& stored, const store::SecretBox* box);

}  // namespace kvd::ui

#pragma once
// A stored record's secrets (the password in its address, the values of its
// Cookie, Authorization and Proxy-Authorization headers) kept in its file only as
// one blob of the password box, beside the record without them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvd::store {

class SecretBox;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Takes the secrets out of `url` and `headers` (a record without headers passes
// none); their blob goes to `sealed` when `box` protects it. Without a box they are
// only left out, and a blob read earlier stays.
void seal_secrets(std::string& url, HeaderList* headers, std::string& sealed, const SecretBox* box);
// Whether a record as its file gave it holds a secret in the clear (a file written
// before secrets were sealed), which seal_secrets would take out.
bool holds_plain_secret(std::string_view url, const HeaderList* headers);
// Puts back what `sealed` holds when `box` opens it, and empties it. A blob made for
// another address than `url` now is dropped; one the box cannot open stays.
void open_secrets(std::string& url, HeaderList* headers, std::string& sealed, const SecretBox& box);

}  // namespace kvd::store

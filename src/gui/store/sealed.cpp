#include "gui/store/sealed.h"

#include <algorithm>
#include <cstdint>

#include "base/address.h"
#include "base/json.h"
#include "base/text.h"
#include "gui/store/secret.h"

namespace kvd::store {

namespace {

// The captured headers that sign the user in.
bool is_credential_header(std::string_view name) {
  return iequals(name, "Cookie") || iequals(name, "Authorization") || iequals(name, "Proxy-Authorization");
}

// What a blob holds: the whole address, and each credential header with its
// place in the record's list.
struct SealedHeader {
  std::uint64_t at = 0;
  std::string name;
  std::string value;
  static const json::Record<SealedHeader>& json_record() {
    static const auto r = json::Record<SealedHeader>("SealedHeader")
                              .field("at", &SealedHeader::at, json::required)
                              .field("name", &SealedHeader::name, json::required)
                              .field("value", &SealedHeader::value, json::required);
    return r;
  }
};

struct RowSecrets {
  std::string url;
  std::vector<SealedHeader> headers;
  static const json::Record<RowSecrets>& json_record() {
    static const auto r = json::Record<RowSecrets>("RowSecrets")
                              .field("url", &RowSecrets::url, json::required)
                              .field("headers", &RowSecrets::headers);
    return r;
  }
};

}  // namespace

bool holds_plain_secret(std::string_view url, const HeaderList* headers) {
  if (headers && std::any_of(headers->begin(), headers->end(), [](const auto& h) { return is_credential_header(h.first); }))
    return true;
  // The common record is answered without taking its address apart.
  return url.find('@') != std::string_view::npos && address_without_password(url) != url;
}

void seal_secrets(std::string& url, HeaderList* headers, std::string& sealed, const SecretBox* box) {
  if (!holds_plain_secret(url, headers)) return;
  RowSecrets secrets{std::exchange(url, address_without_password(url)), {}};
  if (headers) {
    HeaderList kept;
    for (std::size_t i = 0; i < headers->size(); ++i) {
      auto& [name, value] = (*headers)[i];
      if (is_credential_header(name))
        secrets.headers.push_back({i, std::move(name), std::move(value)});
      else
        kept.push_back(std::move((*headers)[i]));
    }
    *headers = std::move(kept);
  }
  // Secrets that cannot be protected stay out of the file; a blob read earlier stays.
  if (box)
    if (auto blob = box->protect(json::write(secrets))) sealed = base64_encode(*blob);
}

void open_secrets(std::string& url, HeaderList* headers, std::string& sealed, const SecretBox& box) {
  if (sealed.empty()) return;
  auto blob = base64_decode(sealed);
  auto plain = blob ? box.unprotect(*blob) : std::nullopt;
  if (!plain) return;
  auto secrets = json::read<RowSecrets>(*plain);
  if (!secrets) return;
  sealed.clear();
  // Made for the address the record had before it was changed: not this one's.
  if (address_without_password(secrets->url) != url) return;
  url = std::move(secrets->url);
  if (!headers) return;
  for (auto& h : secrets->headers) {
    const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(h.at, headers->size()));
    headers->insert(headers->begin() + at, {std::move(h.name), std::move(h.value)});
  }
}

}  // namespace kvd::store

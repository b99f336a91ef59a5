#include "support/gss_acceptor.h"

#include <gssapi/gssapi.h>

#include <cstdlib>
#include <stdexcept>

#include "support/files.h"

// gss-ntlmssp 1.2 never frees the digests it fetches from OpenSSL nor a few blocks of its
// own credentials and contexts. Those blocks hang off the mechanism's internals only: a
// credential or context we fail to release still shows up, as a leak of the GSSAPI
// layer's own wrapper. Every test that signs in links this file. OpenSSL is built without
// frame pointers, so only the slow unwinder sees past it to the mechanism.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\n"; }
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace kvd::test {

namespace {
gss_OID_desc SPNEGO{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc NTLMSSP{10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

std::string dotted(gss_const_OID oid) {
  if (oid == GSS_C_NO_OID || oid->length == 0) return {};
  const auto* bytes = static_cast<const unsigned char*>(oid->elements);
  std::string out = std::to_string(bytes[0] / 40) + "." + std::to_string(bytes[0] % 40);
  unsigned long arc = 0;
  for (OM_uint32 i = 1; i < oid->length; ++i) {
    arc = (arc << 7) | (bytes[i] & 0x7f);
    if (bytes[i] & 0x80) continue;
    out += "." + std::to_string(arc);
    arc = 0;
  }
  return out;
}
}  // namespace

NtlmUserFile::NtlmUserFile(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  if (const char* v = std::getenv("NTLM_USER_FILE")) old_ = v;
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(file, text);
  ::setenv("NTLM_USER_FILE", file.c_str(), 1);
}

NtlmUserFile::~NtlmUserFile() {
  if (old_)
    ::setenv("NTLM_USER_FILE", old_->c_str(), 1);
  else
    ::unsetenv("NTLM_USER_FILE");
}

struct GssAcceptor::Handles {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  ~Handles() {
    OM_uint32 minor = 0;
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
  }
};

GssAcceptor::GssAcceptor(std::string_view scheme) : h_(std::make_unique<Handles>()) {
  gss_OID_set_desc mechs{1, scheme == "Negotiate" ? &SPNEGO : &NTLMSSP};
  OM_uint32 minor = 0;
  if (GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &h_->cred, nullptr,
                                 nullptr)))
    throw std::runtime_error("no acceptor credential for " + std::string(scheme));
}

GssAcceptor::~GssAcceptor() = default;

std::optional<std::string> GssAcceptor::step(std::string_view token) {
  if (complete_) return std::nullopt;
  gss_buffer_desc in{token.size(), const_cast<char*>(token.data())};
  gss_buffer_desc out{0, nullptr};
  gss_name_t source = GSS_C_NO_NAME;
  gss_OID mech = GSS_C_NO_OID;  // static storage of the library
  OM_uint32 minor = 0;
  OM_uint32 major = gss_accept_sec_context(&minor, &h_->context, h_->cred, &in, GSS_C_NO_CHANNEL_BINDINGS, &source,
                                           &mech, &out, nullptr, nullptr, nullptr);
  std::string answer(static_cast<const char*>(out.value), out.length);
  gss_release_buffer(&minor, &out);
  if (GSS_ERROR(major)) {
    if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
    return std::nullopt;
  }
  if (major == GSS_S_COMPLETE) {
    complete_ = true;
    mech_ = dotted(mech);
    gss_buffer_desc name{0, nullptr};
    if (source != GSS_C_NO_NAME && !GSS_ERROR(gss_display_name(&minor, source, &name, nullptr))) {
      user_.assign(static_cast<const char*>(name.value), name.length);
      while (!user_.empty() && user_.back() == '\0') user_.pop_back();  // gss-ntlmssp counts the NUL
      gss_release_buffer(&minor, &name);
    }
  }
  if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
  return answer;
}

}  // namespace kvd::test

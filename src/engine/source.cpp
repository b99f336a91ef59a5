/*
 * Puts HTTP responses and FTP transfers behind the same BodyReader, so a transfer loop can pull
 * bytes without knowing the protocol. Opening failures come back as errors before any body exists;
 * later failures come from read.
 */
#include "engine/source.h"

#include <algorithm>

#include "engine/resume.h"
#include "ftp/ftp.h"

namespace kvd {

std::optional<std::string> header_text(const http::Headers& headers, std::string_view lower_name) {
  auto v = headers.get(lower_name);
  if (!v) return std::nullopt;
  // An empty value passes this test and is returned as an empty string, distinct from an absent
  // header.
  bool visible = std::all_of(v->begin(), v->end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  if (!visible) return std::nullopt;
  return std::string(*v);
}

namespace {

class HttpBody final : public BodyReader {
 public:
  explicit HttpBody(std::shared_ptr<HttpResponse> r) : response_(std::move(r)) {}
  Result<std::size_t> read(std::span<unsigned char> out) override {
    auto n = response_->read(std::span<char>(reinterpret_cast<char*>(out.data()), out.size()));
    // The transport's error becomes the argument of err.net, whereas FtpBody passes its transfer's
    // errors on unchanged.
    if (!n) return fail_key("err.net", {n.error().message()});
    return *n;
  }
  bool ready() override { return response_->ready(); }
  std::function<void()> interrupter() override { return response_->interrupter(); }

 private:
  std::shared_ptr<HttpResponse> response_;
};

}  // namespace

Result<Answer> http_answer(const HttpAgent& agent, std::string_view url, const DownloadOptions& options,
                           std::optional<ByteRange> range, std::stop_token stop) {
  auto r = send_request(agent, url, options, range, stop);
  if (!r) return fail(r.error());
  // The header lookup and the body share ownership of the response, so a caller may move the body
  // out and drop the rest of the Answer, or keep reading headers after the body is gone.
  auto response = std::make_shared<HttpResponse>(std::move(*r));
  Answer a;
  // The status is handed on unjudged; callers decide which codes they accept, as single_stream
  // does with 200 to 299.
  a.status = response->status();
  a.header = [response](std::string_view name) { return header_text(response->headers(), name); };
  a.body = std::make_unique<HttpBody>(response);
  return a;
}

namespace {

class FtpBody final : public BodyReader {
 public:
  explicit FtpBody(FtpTransfer transfer) : transfer_(std::move(transfer)) {}
  Result<std::size_t> read(std::span<unsigned char> out) override {
    return transfer_.read(std::span<char>(reinterpret_cast<char*>(out.data()), out.size()));
  }
  std::function<void()> interrupter() override { return transfer_.interrupter(); }

 private:
  FtpTransfer transfer_;
};

}  // namespace

Result<std::unique_ptr<BodyReader>> open_ftp_stream(const std::string& url, const DownloadOptions& options,
                                                    std::uint64_t offset, std::stop_token stop) {
  auto transfer = ftp_download(url, options, offset, stop);
  if (!transfer) return fail(transfer.error());
  return std::make_unique<FtpBody>(std::move(*transfer));
}

}  // namespace kvd

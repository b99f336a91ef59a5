/*
 * Answers JSON-RPC messages read line by line from a descriptor. mcp_serve takes each line from
 * LineReader, parses it and passes it to mcp_handle_request, which picks the answer by method. A
 * tool call is first turned into a Request by tool_request, then sent through the IpcSend
 * callback, and its outcome is wrapped by mcp_tool_result. Each answer is written before the next
 * line is taken, so requests never overlap.
 */
#include "mcp/server.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/files.h"
#include "base/text.h"
#include "base/version.h"
#include "ipc/client.h"

namespace kvd::mcp {

namespace {

using Object = json::Value::Object;
using Array = json::Value::Array;

constexpr std::string_view SERVER_NAME = "marlune-download-manager";
constexpr std::string_view SERVER_VERSION = VERSION;

// The part common to successes and failures; the caller adds either "result" or "error".
json::Value response(const json::Value& id) {
  Object r;
  r["jsonrpc"] = "2.0";
  r["id"] = id;
  return r;
}

json::Value error_response(const json::Value& id, std::int64_t code, std::string message) {
  json::Value r = response(id);
  r["error"] = Object{{"code", code}, {"message", std::move(message)}};
  return r;
}

// A line may nest 128 levels deep, one more than the library's other readers allow.
constexpr int kMaxNesting = 128;

// The id is null because no id could be read from a line that did not parse.
json::Value parse_error() { return error_response(nullptr, -32700, "Parse error"); }

// Gives null for a missing value, a missing key and a member that is not a string, so callers
// treat all three as "not given".
const std::string* string_member(const json::Value* v, std::string_view key) {
  if (!v) return nullptr;
  const json::Value* m = v->find(key);
  return m ? m->if_string() : nullptr;
}

json::Value initialize(const json::Value& params) {
  std::string_view version = SUPPORTED_PROTOCOL_VERSIONS[0];
  // A known version is echoed back; any other request, or none, gets the first entry. Asking for
  // "2024-11-05" returns it, while an unlisted "2020-01-01" returns "2025-06-18".
  if (const auto* asked = string_member(&params, "protocolVersion"))
    for (auto known : SUPPORTED_PROTOCOL_VERSIONS)
      if (*asked == known) version = known;
  return Object{{"capabilities", Object{{"tools", Object{}}}},
                {"protocolVersion", version},
                {"serverInfo", Object{{"name", SERVER_NAME}, {"version", SERVER_VERSION}}}};
}

json::Value property(std::string_view type, std::string_view description) {
  return Object{{"type", type}, {"description", description}};
}

json::Value schema(Object properties, std::vector<std::string_view> required) {
  Object s{{"type", "object"}, {"properties", std::move(properties)}};
  // The "required" key is left out altogether when nothing is required.
  if (!required.empty()) {
    Array r;
    for (auto k : required) r.emplace_back(k);
    s["required"] = std::move(r);
  }
  return s;
}

json::Value tool(std::string_view name, std::string_view description, json::Value input,
                 std::string_view hint = {}) {
  Object t{{"name", name}, {"description", description}, {"inputSchema", std::move(input)}};
  // The hint is itself the name of the annotation, which is set to true; without one the tool has
  // no annotations.
  if (!hint.empty()) t["annotations"] = Object{{std::string(hint), true}};
  return t;
}

// The request a tool call makes, or the text that refuses it before anything is sent.
Result<Request> tool_request(const std::string& name, const json::Value& args) {
  Request r;
  if (name == "list_downloads") {
    r.cmd = "list";
    return r;
  }
  if (name == "add_download") {
    const std::string* url = string_member(&args, "url");
    // trimmed only views the string inside args, so it is copied into the request below. An
    // address that is missing, not a string or only white space is refused alike.
    std::string_view trimmed = url ? trim_unicode_space(*url) : std::string_view{};
    if (trimmed.empty()) return fail_key("err.tool_url");
    r.cmd = "enqueue";
    r.url = std::string(trimmed);
    // These two are optional: a value of the wrong type is ignored rather than refused.
    if (const auto* f = string_member(&args, "filename")) r.filename = *f;
    if (const auto* f = string_member(&args, "referrer")) r.referrer = *f;
    return r;
  }
  static constexpr std::pair<std::string_view, std::string_view> by_id[] = {
      {"pause_download", "pause"}, {"resume_download", "resume"}, {"remove_download", "remove"}};
  // The three commands differ only in name and share one id check. Their tool names must stay
  // equal to those in mcp_tools_list, or an advertised tool would be answered as unknown.
  for (auto [tool_name, cmd] : by_id) {
    if (name != tool_name) continue;
    const json::Value* id = args.find("id");
    // Only a whole number written as one: 3.0, -1 and "7" are refused alike.
    if (!id || id->type() != json::Value::Type::Uint) return fail_key("err.tool_id");
    r.cmd = std::string(cmd);
    r.id = *id->as_u64();
    return r;
  }
  return fail_key("err.tool_unknown", {echo_text(name)});
}

// Every failure in here comes back as a tool result with isError set, not as a JSON-RPC error, so
// even an unknown tool name yields a normal response.
json::Value tools_call(const json::Value& params, const IpcSend& send) {
  std::string name;
  if (const auto* n = string_member(&params, "name")) name = *n;
  // Missing arguments count as an empty object, which is enough for list_downloads.
  json::Value args = Object{};
  if (params.if_object())
    if (const auto* a = params.find("arguments")) args = *a;

  auto request = tool_request(name, args);
  if (!request) return mcp_tool_result(request.error().builtin_text(), true);
  auto reply = send(std::move(*request));
  if (!reply) return mcp_tool_result(reply.error().builtin_text(), true);
  // The program's refusal may quote the request (an address, a name).
  if (!reply->ok) return mcp_tool_result(echo_text(reply->error), true);
  // A successful command without data still needs some text, so it reports "ok".
  if (reply->data.is_null()) return mcp_tool_result("ok", false);
  return mcp_tool_result(json::write(reply->data, json::Style::Pretty), false);
}

// Lines of any length; the last one may lack its line feed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its LF, or nothing at the end of the input or on a read error.
  std::optional<std::string> next() {
    for (;;) {
      // The search resumes where the last one stopped, so a long line arriving in many chunks is
      // not searched from its start each time. With "ab" buffered and "c\nd" arriving, it starts
      // at index 2, finds the LF at 3, returns "abc" and keeps "d".
      auto lf = buf_.find('\n', scanned_);
      if (lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        // The bytes left over have not been searched yet and may already hold further lines.
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      // At the end of the input an unterminated rest is returned once; the buffer is then empty,
      // so the next call returns nothing.
      if (done_) {
        if (buf_.empty()) return std::nullopt;
        scanned_ = 0;
        return std::exchange(buf_, {});
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // A read error ends the server at once; a missing stdin (EBADF) is an empty one.
      if (n < 0) return std::nullopt;
      // The loop runs once more after this, so that the rest of the buffer is handed out above.
      if (n == 0) done_ = true;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  // Borrowed: the reader does not close it.
  int fd_;
  std::string buf_;
  // Bytes at the front of buf_ known to hold no line feed.
  std::size_t scanned_ = 0;
  bool done_ = false;
};

}  // namespace

json::Value mcp_tool_result(std::string text, bool is_error) {
  return Object{{"content", Array{Object{{"type", "text"}, {"text", std::move(text)}}}}, {"isError", is_error}};
}

json::Value mcp_tools_list() {
  // One schema serves the three tools that take just an id.
  const json::Value by_id = schema(Object{{"id", property("integer", "Download id from list_downloads")}}, {"id"});
  return Array{
      tool("list_downloads",
           "List downloads in Marlune Download Manager with id, name, url, file path, status (queued, stopped, "
           "downloading, done, error), size, downloaded bytes, speed (bytes/s) and error text.",
           schema({}, {}), "readOnlyHint"),
      tool("add_download",
           "Add a download to Marlune Download Manager and start it right away. The file is saved to the folder "
           "configured for its type. Returns the new download id.",
           schema(Object{{"url", property("string", "http, https or ftp address of the file")},
                         {"filename", property("string", "Optional file name; taken from the address when empty")},
                         {"referrer", property("string", "Optional page address sent as Referer")}},
                  {"url"})),
      tool("pause_download", "Pause (stop) a running download. It can be resumed later.", by_id),
      tool("resume_download", "Resume or start a stopped, queued or failed download.", by_id),
      tool("remove_download",
           "Remove a download from the list. A finished file stays on disk; partial files of an unfinished download "
           "are deleted.",
           by_id, "destructiveHint"),
  };
}

std::optional<json::Value> mcp_handle_request(const json::Value& message) {
  return mcp_handle_request(message, [](Request r) { return ipc_request(std::move(r)); });
}

// The send parameter replaces the control channel, so the whole dispatch can run without the
// windowed program.
std::optional<json::Value> mcp_handle_request(const json::Value& message, const IpcSend& send) {
  if (!message.if_object()) return std::nullopt;
  const json::Value* id = message.find("id");
  // This return comes before the dispatch, so a tools/call without an id is not merely unanswered:
  // nothing is sent.
  if (!id) return std::nullopt;
  std::string method;
  if (const auto* m = string_member(&message, "method")) method = *m;
  // Absent params become a null value, which lets the handlers take them without a separate case.
  const json::Value* found = message.find("params");
  const json::Value params = found ? *found : json::Value{};

  json::Value result;
  if (method == "initialize")
    result = initialize(params);
  else if (method == "ping")
    result = Object{};
  else if (method == "tools/list")
    result = Object{{"tools", mcp_tools_list()}};
  else if (method == "tools/call")
    result = tools_call(params, send);
  else
    return error_response(*id, -32601, "Method not found: " + echo_text(method));

  // An unknown method has already returned its error, so a response built here carries only a
  // result.
  json::Value r = response(*id);
  r["result"] = std::move(result);
  return r;
}

void mcp_serve(int in, int out) {
  LineReader lines(in);
  while (auto line = lines.next()) {
    // Accepts CRLF line ends; just one CR is removed.
    if (line->ends_with('\r')) line->pop_back();
    std::optional<json::Value> answer;
    if (!json::valid_utf8(*line)) {
      // Bytes that are not UTF-8 are no JSON text: a parse error like any other.
      answer = parse_error();
    } else {
      // Blank lines are skipped without an answer instead of counting as parse errors.
      if (trim_unicode_space(*line).empty()) continue;
      // The line itself, not its trimmed text: only JSON's own white space may surround a value.
      auto message = json::parse(*line, kMaxNesting);
      answer = message ? mcp_handle_request(*message) : parse_error();
    }
    if (!answer) continue;
    // The line feed ends the message for the peer. Once a write fails no answer can be delivered,
    // so serving stops.
    if (!write_all_fd(out, json::write(*answer) + "\n")) return;
  }
}

}  // namespace kvd::mcp

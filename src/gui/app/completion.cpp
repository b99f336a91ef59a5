// What finished downloads set off outside the program: the completion command,
// started without a shell, and the notification POST to a chat or push service.
#include <algorithm>

#include "base/address.h"
#include "base/json.h"
#include "base/names.h"
#include "base/text.h"
#include "gui/app/app.h"
#include "gui/i18n/i18n.h"
#include "net/fetch.h"

namespace kvd::app {

namespace {

// Two separate actions follow a download, each driven by its own setting and skipped when that is
// blank. The command text is cut into words, its placeholders are filled from the HookContext, and
// it starts in the download's folder; a failure to start becomes a toast. For the notification,
// the address alone decides the service, and the service decides the body and content type. The
// POST then runs on its own thread, so the caller does not wait for the network.
bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The first "&"-separated part of a query that begins with `prefix`.
std::optional<std::string_view> query_part(std::string_view query, std::string_view prefix) {
  // Each round tests the text up to the next "&" and then drops it. With no "&" left, substr takes
  // the whole remainder, so the last part is tested before the search gives up.
  while (true) {
    const std::size_t amp = query.find('&');
    if (std::string_view part = query.substr(0, amp); part.starts_with(prefix)) return part;
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// "+" is a space in a query; percent_decode leaves it.
std::string query_value(std::string_view raw) {
  std::string spaced(raw);
  // The swap must come before decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c". The other
  // way round, the encoded plus would turn into a space too.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

// Keys in ascending byte order (the map's), no white space.
std::string compact_json(json::Value::Object members) {
  json::Writer w;
  w.value(json::Value(std::move(members)));
  return w.take();
}

}  // namespace

std::string expand_hook_template(std::string_view text, const HookContext& ctx) {
  const std::string path = ctx.path.string(), folder = ctx.path.parent_path().string(),
                    name = ctx.path.filename().string(), size = std::to_string(ctx.size);
  // Every local user reads a program's arguments (ps, /proc/*/cmdline): no password.
  const std::string address = address_without_password(ctx.url);
  return fill_placeholders(
      text, {{"{dosya}", path}, {"{klasor}", folder}, {"{ad}", name}, {"{adres}", address}, {"{boyut}", size}});
}

// Splits on white space outside double quotes. A quote only toggles the mode and is dropped, so
// a"b c"d is the single word ab cd. There is no escape character, and an unclosed quote runs to
// the end of the text.
std::vector<std::string> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, started = false;
  for (char32_t c : utf8_to_code_points(text)) {
    if (c == U'"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && is_unicode_space(c)) {
      if (started) words.push_back(std::move(word));  // "" gives an empty argument
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built in it.
      word.clear();
      started = false;
    } else {
      append_utf8(word, c);
      started = true;
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

UrlHostPath split_url_host_path(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  const std::size_t slash = address.find('/');
  std::string_view authority = address.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : address.substr(slash);
  // The user part goes before the port is cut off below, because a password is itself preceded by
  // a colon. An "@" in the path does not count, as authority ends at the first slash.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  UrlHostPath out;
  out.host = ascii_lower(authority.substr(0, authority.find(':')));
  const std::size_t q = rest.find('?');
  out.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(rest.substr(q + 1));
  return out;
}

NotifyKind webhook_kind(std::string_view address) {
  UrlHostPath parts = split_url_host_path(trim_unicode_space(address));
  // The lower-cased path serves only the comparisons here; the address that is posted to keeps its
  // case.
  const std::string path = ascii_lower(parts.path);
  const std::string& host = parts.host;
  if (host == "api.telegram.org" && ends_with(path, "/sendmessage")) return NotifyKind::Telegram;
  // The leading dot in the suffix admits real subdomains but not a host such as notdiscord.com.
  const bool discord = host == "discord.com" || host == "discordapp.com" || ends_with(host, ".discord.com");
  if (discord && path.starts_with("/api/webhooks/")) return NotifyKind::Discord;
  if (host == "ntfy.sh") return NotifyKind::Ntfy;
  if (host == "hooks.slack.com") return NotifyKind::Slack;
  // This service is recognised on any host by the shape of its address, so the test comes after
  // those for fixed hosts. An empty "token=" is enough to match.
  if (ends_with(path, "/message") && query_part(parts.query, "token=")) return NotifyKind::Gotify;
  return NotifyKind::Generic;
}

std::string_view notify_kind_name(NotifyKind kind) {
  switch (kind) {
    case NotifyKind::Telegram: return "Telegram";
    case NotifyKind::Discord: return "Discord";
    case NotifyKind::Slack: return "Slack";
    case NotifyKind::Ntfy: return "Ntfy";
    case NotifyKind::Gotify: return "Gotify";
    case NotifyKind::Generic: break;
  }
  return "Generic";
}

// The second line of the text is the error on failure and the formatted size on success. Gotify
// gets the message and that detail as separate fields; the other named services get them joined by
// a line break.
NotificationPost notification_post(std::string_view address, const std::optional<std::string>& error,
                                   const HookContext& ctx, std::string_view message) {
  const std::string name = ctx.path.filename().string();
  const std::string detail = error ? *error : format_size(ctx.size);
  const std::string text = std::string(message) + "\n" + detail;
  const NotifyKind kind = webhook_kind(address);
  using json::Value;
  switch (kind) {
    case NotifyKind::Telegram: {
      const UrlHostPath parts = split_url_host_path(address);
      const auto chat_part = query_part(parts.query, "chat_id=");
      // Eight is the length of "chat_id=", so "chat_id=%2D5" yields "-5". Without that part in the
      // query, the chat is sent as an empty string.
      const std::string chat = chat_part ? query_value(chat_part->substr(8)) : "";
      return {compact_json({{"chat_id", Value(chat)}, {"disable_web_page_preview", Value(true)}, {"text", Value(text)}}),
              "application/json"};
    }
    case NotifyKind::Discord:
      return {compact_json({{"content", Value(text)}}), "application/json"};
    case NotifyKind::Slack:
      return {compact_json({{"text", Value(text)}}), "application/json"};
    case NotifyKind::Ntfy:
      return {text, "text/plain; charset=utf-8"};
    case NotifyKind::Gotify:
      return {compact_json({{"message", Value(detail)}, {"title", Value(std::string(message))}}), "application/json"};
    case NotifyKind::Generic:
      break;
  }
  // The address goes to a third party: never with its password.
  Value::Object members{
      {"ad", Value(name)},
      {"adres", Value(address_for_display(ctx.url))},
      {"boyut", Value(std::uint64_t{error ? 0 : ctx.size})},
      {"dosya", Value(ctx.path.string())},
      {"olay", Value(std::string(error ? "indirme_hatasi" : "indirme_bitti"))},
  };
  // The key is present only on failure. Adding it last does not matter, since the map puts it
  // between "dosya" and "olay".
  if (error) members.emplace("hata", Value(*error));
  return {compact_json(members), "application/json"};
}

void App::run_completion_command(const HookContext& ctx, std::uint64_t id, double frame_now) {
  const std::string_view command = trim_unicode_space(settings.done_cmd);
  if (command.empty()) return;
  // Words first, then the placeholders inside each: a file name with spaces or
  // quotes stays one argument and can never become another switch or program.
  std::vector<std::string> argv = split_command_words(command);
  if (argv.empty()) return;
  for (auto& word : argv) word = expand_hook_template(word, ctx);
  if (auto error = desktop().run_command(argv, ctx.path.parent_path()))
    toasts.push_back({id, tr("hook.cmd_failed"), *error, frame_now, 9, false});
}

void App::send_notification(const std::optional<std::string>& error, const HookContext& ctx,
                            const std::string& message) {
  const std::string address(trim_unicode_space(settings.done_webhook));
  if (!address.starts_with("https://") && !address.starts_with("http://")) return;
  NotificationPost post = notification_post(address, error, ctx, message);
  DownloadOptions options = service_config(address);
  auto live = live_jobs_;
  // Counted in before the thread exists, so the job is already registered when the thread begins.
  // The thread holds its own copies of the address, post and options and does not touch the App.
  live->enter();
  bool started = env_.start_thread([options = std::move(options), address, post = std::move(post), live] {
    // Its outcome is nobody's business: no retry, no notice.
    (void)http_post(address, post.content_type, post.body, options);
    live->leave();
  });
  // When no thread started, nothing else will balance the enter() above.
  if (!started) live->leave();
}

}  // namespace kvd::app

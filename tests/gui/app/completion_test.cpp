// The completion command gets exactly its words, each with the placeholders filled
// in; the notification bodies reach a local receiver byte for byte, in the format
// and with the content type of the service the address names.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/store/data_file.h"
#include "gui/winsys/process.h"
#include "support/test_server.h"

namespace kvd::app {
namespace {

using store::ItemStatus;
using test::AppHarness;
namespace fs = std::filesystem;

TEST(CompletionCommand, WordsFirstThenPlaceholdersInsideEach) {
  const HookContext ctx{"/dl/a b.zip", "https://h.example/a%20b.zip?x=1", 2048};
  struct {
    const char* command;
    std::vector<std::string> argv;
  } const cases[] = {
      {"notify \"{dosya}\" --size {boyut}", {"notify", "/dl/a b.zip", "--size", "2048"}},
      // Unquoted, the path with its space is still one argument: it is filled in
      // after the split.
      {"  notify {dosya}  ", {"notify", "/dl/a b.zip"}},
      {"tool \"\" {ad}", {"tool", "", "a b.zip"}},
      {"tool {klasor} {adres}", {"tool", "/dl", "https://h.example/a%20b.zip?x=1"}},
      {"\"/opt/my tool\" \"x y\"z", {"/opt/my tool", "x yz"}},
      {"tool\u00a0a\u2003b", {"tool", "a", "b"}},  // Unicode white space separates
      {"tool \"a\u00a0b\"", {"tool", "a\u00a0b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> words = split_command_words(c.command);
    for (auto& w : words) w = expand_hook_template(w, ctx);
    EXPECT_EQ(words, c.argv);
  }
  // One pass: a path holding a placeholder's text keeps it as it is.
  EXPECT_EQ(expand_hook_template("{dosya}", {"/dl/{adres}.bin", "U", 1}), "/dl/{adres}.bin");
  EXPECT_EQ(expand_hook_template("{ad} {adres}", {"/dl/{boyut}", "{ad}", 7}), "{boyut} {ad}");
  EXPECT_EQ(expand_hook_template("[{klasor}][{ad}]", {"", "u", 0}), "[][]");
  // A program's arguments are readable by every local user: the password stays out.
  EXPECT_EQ(expand_hook_template("{adres}", {"/dl/f", "ftp://me:s3cret@h.example/f", 1}), "ftp://me@h.example/f");
}

store::Item finished_row(const fs::path& dest) {
  store::Item i;
  i.id = 1;
  i.url = "http://user:secret@127.0.0.1:9/" + dest.filename().string();
  i.dest = dest;
  i.status = ItemStatus::Stopped;
  return i;
}

TEST(CompletionCommand, RunsInTheFilesFolderAndAFailedStartIsANotice) {
  for (bool fails : {false, true}) {
    AppHarness h;
    store::Settings s = h.default_settings();
    s.done_cmd = "record {boyut} \"{ad}\"";
    h.write_settings(s);
    const fs::path dest = h.downloads_folder() / "my file.iso";
    store::save_downloads(h.data(), {finished_row(dest)}, &*h.secrets);
    App& app = h.start();
    if (fails) h.desktop.start_error = "No such file or directory (os error 2)";
    app.start_download(1);
    kvd::test::write_file(dest, std::string(1536, 'x'));
    h.finish(1, {ResultCode::Done, ""});
    app.tick();
    ASSERT_EQ(h.desktop.commands.size(), 1u);
    EXPECT_EQ(h.desktop.commands[0].argv, (std::vector<std::string>{"record", "1536", "my file.iso"}));
    EXPECT_EQ(h.desktop.commands[0].folder, h.downloads_folder());
    if (fails) {
      ASSERT_EQ(app.toasts.size(), 1u);
      EXPECT_EQ(app.toasts[0].text, "The completion command could not be started");
      EXPECT_EQ(app.toasts[0].detail, "No such file or directory (os error 2)");
      EXPECT_EQ(app.toasts[0].id, std::optional<std::uint64_t>(1));
      EXPECT_FALSE(app.toasts[0].ok);
    } else {
      EXPECT_TRUE(app.toasts.empty());
    }
  }
}

// The words the core makes, started by the program's real runner: a recorder
// program writes the argv it was given and the folder it runs in.
TEST(CompletionCommand, ARealProgramGetsExactlyTheseWords) {
  AppHarness h;
  const fs::path recorder = h.dir / "record.sh";
  const fs::path out = h.dir / "argv.out";
  kvd::test::write_file(recorder, "#!/bin/sh\nprintf '%s\\0' \"$(pwd)\" \"$@\" > " + out.string() + ".tmp && mv " +
                                      out.string() + ".tmp " + out.string() + "\n");
  fs::permissions(recorder, fs::perms::owner_all);
  store::Settings s = h.default_settings();
  s.done_cmd = "\"" + recorder.string() + "\" {boyut} \"{ad}\" '$(id);x' {dosya}";
  h.write_settings(s);
  const fs::path dest = h.downloads_folder() / "a b;$(echo no).iso";
  store::save_downloads(h.data(), {finished_row(dest)}, &*h.secrets);
  App& app = h.start();
  app.start_download(1);
  kvd::test::write_file(dest, std::string(100, 'x'));
  h.finish(1, {ResultCode::Done, ""});
  app.tick();
  ASSERT_EQ(h.desktop.commands.size(), 1u);
  const auto& command = h.desktop.commands[0];
  ASSERT_TRUE(winsys::spawn_detached(command.argv, command.folder));
  ASSERT_TRUE(kvd::test::eventually([&] { return fs::exists(out); }));
  const std::string got = kvd::test::read_file(out);
  std::vector<std::string> words;
  for (std::size_t at = 0; at < got.size();) {
    auto end = got.find('\0', at);
    words.push_back(got.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(words, (std::vector<std::string>{h.downloads_folder().string(), "100", "a b;$(echo no).iso", "'$(id);x'",
                                             dest.string()}));
}

TEST(Webhooks, ServicesAreRecognisedByAddress) {
  struct {
    const char* address;
    NotifyKind kind;
  } const cases[] = {
      {"https://api.telegram.org/bot1:AA/sendMessage?chat_id=5", NotifyKind::Telegram},
      {"https://api.telegram.org/bot1:AA/getMe", NotifyKind::Generic},
      {"https://discord.com/api/webhooks/1/x", NotifyKind::Discord},
      {"https://ptb.discord.com/api/webhooks/1/x", NotifyKind::Discord},
      {"https://discordapp.com/api/webhooks/1/x", NotifyKind::Discord},
      {"https://discord.com/channels/1", NotifyKind::Generic},
      {"https://notdiscord.com/api/webhooks/1/x", NotifyKind::Generic},
      {"https://hooks.slack.com/services/T/B/X", NotifyKind::Slack},
      {"https://NTFY.sh/topic", NotifyKind::Ntfy},
      {"https://push.example/message?token=abc", NotifyKind::Gotify},
      {"https://push.example/message?a=1&token=abc", NotifyKind::Gotify},
      {"https://push.example/message?Token=abc", NotifyKind::Generic},
      {"https://u:p@push.example:8080/message?token=abc", NotifyKind::Gotify},
      {"https://example.org/hook", NotifyKind::Generic},
  };
  for (const auto& c : cases) EXPECT_EQ(webhook_kind(c.address), c.kind) << c.address;
  EXPECT_EQ(notify_kind_name(NotifyKind::Ntfy), "Ntfy");
  const UrlHostPath parts = split_url_host_path("https://u@Host.EXAMPLE:81/A/b?Q=1?2");
  EXPECT_EQ(parts.host, "host.example");
  EXPECT_EQ(parts.path, "/A/b");
  EXPECT_EQ(parts.query, "Q=1?2");
}

// Every service's body comes through a real proxy hop to our receiver: the
// service hosts are recognised by name, the bytes land on 127.0.0.1.
TEST(Webhooks, BodiesReachTheReceiverByteForByte) {
  kvd::test::TestServer receiver;
  receiver.set_handler([](const kvd::test::RecordedRequest&) { return kvd::test::Reply::ok("ok"); });
  struct {
    const char* what;
    std::string address;
    bool failed;
    std::string body, content_type;
  } const cases[] = {
      {"telegram", "http://api.telegram.org/bot1:AA/sendMessage?x=1&chat_id=%2D100+7%zz", false,
       R"({"chat_id":"-100 7%zz","disable_web_page_preview":true,"text":"Download finished: r.bin\n1.50 KB"})",
       "application/json"},
      {"telegram without a chat", "http://api.telegram.org/bot1:AA/sendMessage", false,
       R"({"chat_id":"","disable_web_page_preview":true,"text":"Download finished: r.bin\n1.50 KB"})",
       "application/json"},
      {"discord", "http://discord.com/api/webhooks/1/t", false,
       R"({"content":"Download finished: r.bin\n1.50 KB"})", "application/json"},
      {"slack", "http://hooks.slack.com/services/T/B/X", true,
       R"({"text":"Download failed: r.bin\nHTTP 404"})", "application/json"},
      {"ntfy", "http://ntfy.sh/topic", false, "Download finished: r.bin\n1.50 KB", "text/plain; charset=utf-8"},
      {"gotify", "http://push.example/message?token=t", false,
       R"({"message":"1.50 KB","title":"Download finished: r.bin"})", "application/json"},
      // The download's address never carries its password to a third party.
      {"generic", "http://hooks.example/in", false,
       R"({"ad":"r.bin","adres":"http://user:***@127.0.0.1:9/r.bin","boyut":1536,"dosya":"@DEST@","olay":"indirme_bitti"})",
       "application/json"},
      {"generic failure", "http://hooks.example/in", true,
       R"({"ad":"r.bin","adres":"http://user:***@127.0.0.1:9/r.bin","boyut":0,"dosya":"@DEST@","hata":"HTTP 404","olay":"indirme_hatasi"})",
       "application/json"},
  };
  std::size_t received = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    store::Settings s = h.default_settings();
    s.done_webhook = "  " + c.address + " ";
    s.hook_on_fail = true;
    s.proxy_mode = store::ProxyMode::Manual;
    s.proxy_host = "127.0.0.1";
    s.proxy_port = receiver.port();
    h.write_settings(s);
    const fs::path dest = h.downloads_folder() / "r.bin";
    store::save_downloads(h.data(), {finished_row(dest)}, &*h.secrets);
    App& app = h.start();
    app.start_download(1);
    kvd::test::write_file(dest, std::string(1536, 'x'));
    h.finish(1, c.failed ? JobResult{ResultCode::Failed, "HTTP 404"} : JobResult{ResultCode::Done, ""});
    const std::size_t before = h.threads.bodies.size();
    app.tick();
    ASSERT_EQ(h.threads.bodies.size(), before + 1);
    h.threads.bodies.back()();  // the POST thread's body, here
    ASSERT_TRUE(receiver.wait_for_requests(++received));
    const auto request = receiver.requests().back();
    std::string body = c.body;
    if (auto at = body.find("@DEST@"); at != std::string::npos) body.replace(at, 6, dest.string());
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, c.address);
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header("Content-Type"), c.content_type);
  }
}

TEST(Webhooks, NoPostForCapitalSchemesFailuresNotAskedForOrNoAddress) {
  struct {
    const char* what;
    std::string address;
    bool on_fail;
    JobResult result;
  } const cases[] = {
      {"scheme in capitals", "HTTPS://hooks.example/in", true, {ResultCode::Done, ""}},
      {"failures not asked for", "https://hooks.example/in", false, {ResultCode::Failed, "x"}},
      {"empty", "   ", true, {ResultCode::Done, ""}},
      {"not http", "ftp://hooks.example/in", true, {ResultCode::Done, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    store::Settings s = h.default_settings();
    s.done_webhook = c.address;
    s.hook_on_fail = c.on_fail;
    h.write_settings(s);
    store::save_downloads(h.data(), {finished_row(h.downloads_folder() / "r.bin")}, &*h.secrets);
    App& app = h.start();
    app.start_download(1);
    h.finish(1, c.result);
    const std::size_t before = h.threads.bodies.size();
    app.tick();
    EXPECT_EQ(h.threads.bodies.size(), before);
  }
}

}  // namespace
}  // namespace kvd::app

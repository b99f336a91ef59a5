/*
 * Runs a PAC script in a Duktape heap made for that one call and turns its answer into a proxy
 * URL. run_pac sets up a Budget whose pointer reaches the allocators as `udata`, so memory and
 * time are charged to the same record. It installs the native helpers, then the JavaScript ones,
 * then the script, and calls FindProxyForURL. The answer text is read in two further steps:
 * pac_answer_proxy takes the first usable entry of the list, and pick_proxy_item gives it a scheme
 * if it has none.
 */
#include "vekil/pac_script.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/text.h"
#include "duktape.h"

namespace kvd::vekil {

namespace {

// One run's allowance, shared by the three allocators and the timeout check. `used` counts the
// bytes requested for live blocks, without their headers, and stays at or below `limit`, so `limit
// - used` cannot wrap. It must outlive the heap, whose destruction still calls budget_free.
struct Budget {
  std::chrono::steady_clock::time_point deadline;
  std::size_t limit = 0;
  std::size_t used = 0;
};

// Every block carries its size in front, so frees and reallocs keep the count right.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* budget_alloc(void* udata, duk_size_t size) {
  auto* b = static_cast<Budget*>(udata);
  if (size == 0) return nullptr;
  // Past the deadline every allocation fails too: a script that keeps the collector busy
  // near the memory limit runs little bytecode, so the time check alone would come late.
  if (size > b->limit - b->used || std::chrono::steady_clock::now() >= b->deadline) return nullptr;
  // HEADER equals the strictest fundamental alignment, so the address handed out after it is
  // aligned as malloc's own would be. budget_free and budget_realloc step back by the same amount
  // to find the block and its size.
  auto* p = static_cast<unsigned char*>(std::malloc(size + HEADER));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  b->used += size;
  return p + HEADER;
}

void budget_free(void* udata, void* ptr) {
  if (!ptr) return;
  auto* b = static_cast<Budget*>(udata);
  auto* p = static_cast<unsigned char*>(ptr) - HEADER;
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  b->used -= size;
  std::free(p);
}

void* budget_realloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return budget_alloc(udata, size);
  if (size == 0) {
    budget_free(udata, ptr);
    return nullptr;
  }
  auto* b = static_cast<Budget*>(udata);
  auto* p = static_cast<unsigned char*>(ptr) - HEADER;
  std::size_t old;
  std::memcpy(&old, p, sizeof old);
  // Only growth is checked, and only the difference is charged: from 100 to 160 bytes needs 60
  // free. Shrinking is allowed even after the deadline.
  if (size > old && (size - old > b->limit - b->used || std::chrono::steady_clock::now() >= b->deadline))
    return nullptr;
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + HEADER));
  // A failed realloc leaves the old block valid, so its header and the count must stay as they
  // were.
  if (!q) return nullptr;
  std::memcpy(q, &size, sizeof size);
  b->used = b->used - old + size;
  return q + HEADER;
}

// Duktape requires that its fatal error handler does not return, as the heap is unusable
// afterwards. Script errors inside a protected call come back as return codes and do not arrive
// here.
[[noreturn]] void fatal(void*, const char*) { std::abort(); }

// Gives only the first address found, in dotted form. The IPv4 hint matters because the result is
// read as a sockaddr_in, and because isInNet understands dotted IPv4 text only.
std::optional<std::string> resolve_ipv4(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  return std::string(text);
}

duk_ret_t js_dns_resolve(duk_context* ctx) {
  // Converts whatever the script passed, even undefined or an object, to a string without
  // throwing.
  const char* host = duk_safe_to_string(ctx, 0);
  if (auto ip = resolve_ipv4(host))
    duk_push_string(ctx, ip->c_str());
  else
    duk_push_null(ctx);
  return 1;
}

duk_ret_t js_my_ip_address(duk_context* ctx) {
  std::string ip = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      ip = text;
      break;
    }
    ::freeifaddrs(list);
  }
  duk_push_string(ctx, ip.c_str());
  return 1;
}

// The standard PAC helpers that need no system access, in the script's own language.
constexpr const char* HELPERS = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host === hostdom || (host.indexOf('.') < 0 && hostdom.lastIndexOf(host + '.', 0) === 0);
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function __ipv4(s) {
  var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(s));
  if (!m) return null;
  var v = 0;
  for (var i = 1; i <= 4; i++) { var o = +m[i]; if (o > 255) return null; v = v * 256 + o; }
  return v;
}
function isInNet(host, pattern, mask) {
  var a = __ipv4(host);
  if (a === null) { var r = dnsResolve(host); if (r === null) return false; a = __ipv4(r); }
  var p = __ipv4(pattern), m = __ipv4(mask);
  if (a === null || p === null || m === null) return false;
  return ((a & m) >>> 0) === ((p & m) >>> 0);
}
function shExpMatch(str, shexp) {
  var re = String(shexp).replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(str));
}
var __days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __clock(args) {
  var a = Array.prototype.slice.call(args), gmt = a.length > 0 && a[a.length - 1] === 'GMT';
  if (gmt) a.pop();
  var d = new Date();
  return { args: a, day: gmt ? d.getUTCDay() : d.getDay(), date: gmt ? d.getUTCDate() : d.getDate(),
           month: gmt ? d.getUTCMonth() : d.getMonth(), year: gmt ? d.getUTCFullYear() : d.getFullYear(),
           secs: gmt ? d.getUTCHours() * 3600 + d.getUTCMinutes() * 60 + d.getUTCSeconds()
                     : d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() };
}
function __within(v, from, to) { return from <= to ? (v >= from && v <= to) : (v >= from || v <= to); }
function weekdayRange() {
  var c = __clock(arguments), w1 = __days.indexOf(String(c.args[0]));
  var w2 = c.args.length > 1 ? __days.indexOf(String(c.args[1])) : w1;
  if (w1 < 0 || w2 < 0) return false;
  return __within(c.day, w1, w2);
}
function timeRange() {
  var c = __clock(arguments), a = c.args.map(Number), h = Math.floor(c.secs / 3600);
  if (a.length === 1) return h === a[0];
  if (a.length === 2) return a[0] <= a[1] ? (h >= a[0] && h < a[1]) : (h >= a[0] || h < a[1]);
  var from, to;
  if (a.length === 4) { from = a[0] * 3600 + a[1] * 60; to = a[2] * 3600 + a[3] * 60; }
  else if (a.length === 6) { from = a[0] * 3600 + a[1] * 60 + a[2]; to = a[3] * 3600 + a[4] * 60 + a[5]; }
  else return false;
  return from <= to ? (c.secs >= from && c.secs < to) : (c.secs >= from || c.secs < to);
}
function dateRange() {
  var c = __clock(arguments), parts = [];
  for (var i = 0; i < c.args.length; i++) {
    var v = c.args[i], m = __months.indexOf(String(v));
    if (m >= 0) parts.push({ k: 'm', v: m });
    else if (typeof v === 'number' && v >= 1 && v <= 31) parts.push({ k: 'd', v: v });
    else if (typeof v === 'number' && v > 31) parts.push({ k: 'y', v: v });
    else return false;
  }
  var now = { d: c.date, m: c.month, y: c.year };
  function kinds(list) { return list.map(function (p) { return p.k; }).join(''); }
  function of(list) { var s = {}; list.forEach(function (p) { s[p.k] = p.v; }); return s; }
  function key(k, s) {
    return (k.indexOf('y') >= 0 ? s.y : 0) * 10000 + (k.indexOf('m') >= 0 ? s.m : 0) * 100 + (k.indexOf('d') >= 0 ? s.d : 0);
  }
  var n = parts.length, k = kinds(parts);
  if (n === 0) return false;
  if (n <= 3 && !/(.).*\1/.test(k)) return key(k, of(parts)) === key(k, now);
  if (n % 2 !== 0) return false;
  var lo = parts.slice(0, n / 2), hi = parts.slice(n / 2), kl = kinds(lo);
  if (kl !== kinds(hi) || /(.).*\1/.test(kl)) return false;
  var v = key(kl, now), a = key(kl, of(lo)), b = key(kl, of(hi));
  return kl.indexOf('y') >= 0 ? (v >= a && v <= b) : __within(v, a, b);
}
delete this.Duktape;
)JS";

}  // namespace

}  // namespace kvd::vekil

// Takes the same `udata` pointer as the allocators, which must be a Budget. It has C linkage and
// stands outside the namespace so that C code can call it by its plain name; 1 means the deadline
// has passed.
extern "C" int kvd_pac_timed_out(void* udata) {
  auto* b = static_cast<kvd::vekil::Budget*>(udata);
  return std::chrono::steady_clock::now() >= b->deadline ? 1 : 0;
}

namespace kvd::vekil {

std::optional<std::string> run_pac(std::string_view script, std::string_view url, std::string_view host,
                                   const PacLimits& limits) {
  // The clock starts here, so creating the heap and evaluating the helpers use up the same time as
  // the script itself.
  Budget budget{std::chrono::steady_clock::now() + limits.time, limits.memory, 0};
  duk_context* ctx = duk_create_heap(budget_alloc, budget_realloc, budget_free, &budget, fatal);
  if (!ctx) return std::nullopt;
  // Frees the heap on each return below. It is declared after `budget` and so destroyed before it,
  // while the frees still need the count.
  struct HeapGuard {
    duk_context* c;
    ~HeapGuard() { duk_destroy_heap(c); }
  } guard{ctx};

  duk_push_global_object(ctx);
  duk_push_c_function(ctx, js_dns_resolve, 1);
  duk_put_prop_string(ctx, -2, "dnsResolve");
  duk_push_c_function(ctx, js_my_ip_address, 0);
  duk_put_prop_string(ctx, -2, "myIpAddress");
  duk_pop(ctx);

  // The helpers call dnsResolve, registered above, and their last statement deletes the Duktape
  // global, so they must run before the script. Their ranges may wrap: weekdayRange('FRI', 'MON')
  // covers Friday to Monday, and timeRange(22, 6) holds from 22:00 until just before 06:00.
  if (duk_peval_string(ctx, HELPERS) != 0) return std::nullopt;
  duk_pop(ctx);
  duk_push_lstring(ctx, script.data(), script.size());
  duk_push_string(ctx, "proxy.pac");
  // Compiling and running the top level only defines the script's functions and variables. The
  // compile step takes the source and the file name from the stack and leaves a function for the
  // call, whose single result is popped next.
  if (duk_pcompile(ctx, 0) != 0 || duk_pcall(ctx, 0) != 0) return std::nullopt;
  duk_pop(ctx);

  duk_push_global_object(ctx);
  // A script that doesn't define FindProxyForURL as a function gives nothing.
  if (!duk_get_prop_string(ctx, -1, "FindProxyForURL") || !duk_is_function(ctx, -1)) return std::nullopt;
  duk_push_lstring(ctx, url.data(), url.size());
  duk_push_lstring(ctx, host.data(), host.size());
  // Here 2 is the number of arguments, the URL and the host pushed just above. An error thrown by
  // the script, or a result that isn't a string, such as null, gives nothing.
  if (duk_pcall(ctx, 2) != 0 || !duk_is_string(ctx, -1)) return std::nullopt;
  duk_size_t len = 0;
  const char* text = duk_get_lstring(ctx, -1, &len);
  // The text belongs to the Duktape heap, so it must be copied before the guard destroys that
  // heap.
  return std::string(text, len);
}

// Goes through the entries between semicolons from left to right and stops at the first it can
// use: `PROXY a:3128; DIRECT` gives `a:3128`, while `DIRECT; PROXY a:3128` gives nothing. Unknown
// kinds are passed over.
std::optional<std::string> pac_answer_proxy(std::string_view answer) {
  std::size_t start = 0;
  while (start <= answer.size()) {
    std::size_t end = answer.find(';', start);
    std::string_view entry = trim_ascii(answer.substr(start, end == std::string_view::npos ? end : end - start));
    // Going one past the size ends the loop after the last entry. An answer ending in a semicolon
    // gets one more round with an empty entry, which is skipped.
    start = end == std::string_view::npos ? answer.size() + 1 : end + 1;
    std::size_t space = entry.find_first_of(" \t");
    std::string_view kind = entry.substr(0, space);
    std::string_view where = space == std::string_view::npos ? std::string_view() : trim_ascii(entry.substr(space));
    // DIRECT has no address, so it must be tested before entries without one are skipped.
    if (iequals(kind, "DIRECT")) return std::nullopt;
    if (where.empty()) continue;
    if (iequals(kind, "PROXY") || iequals(kind, "HTTP")) return std::string(where);
    if (iequals(kind, "SOCKS") || iequals(kind, "SOCKS4")) return "socks=" + std::string(where);
    if (iequals(kind, "SOCKS5")) return "socks5h://" + std::string(where);
    if (iequals(kind, "HTTPS")) return "https://" + std::string(where);
  }
  return std::nullopt;
}

std::optional<std::string> pick_proxy_item(std::string_view text) {
  std::size_t i = 0;
  std::string_view item;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("; \t", i);
    std::string_view piece = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? text.size() : end + 1;
    auto words = split_unicode_space(piece);
    if (!words.empty()) {
      // Cuts from the start of the first word to the end of the last, dropping outer white space
      // that the separators above don't cover. The pointer arithmetic relies on the words being
      // views into `piece`.
      item = piece.substr(static_cast<std::size_t>(words.front().data() - piece.data()),
                          static_cast<std::size_t>(words.back().data() + words.back().size() - words.front().data()));
      break;
    }
  }
  if (item.empty()) return std::nullopt;
  std::string_view prefix;
  if (std::size_t eq = item.find('='); eq != std::string_view::npos) {
    prefix = item.substr(0, eq);
    item = item.substr(eq + 1);
  }
  // An item with its own scheme is returned as it is, whatever prefix stood before it.
  if (item.find("://") != std::string_view::npos) return std::string(item);
  const bool socks = prefix.size() == 5 && iequals(prefix, "socks");
  return std::string(socks ? "socks4a://" : "http://") + std::string(item);
}

}  // namespace kvd::vekil

/*
 * Turns error values into sentences and system error codes into error values. A Keyed error
 * carries just a key and its arguments; when it is rendered, a template is looked up, first
 * through the process-wide translator and then in the built-in table, and the arguments go into
 * its numbered places. The translator slot is written at most once and then read from any thread
 * without a lock, so it is published through an atomic flag.
 */
#include "base/error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace kvd {

// A text names its arguments by position, so "err.bad_range" needs the requested part as argument
// 0 and the received one as argument 1. The size 58 stands in error.h too: a further row needs
// both numbers raised, and too few rows would leave entries with an empty key.
const std::array<ErrorText, 58> ERROR_TEXTS = {{
    {"err.cancelled", "İptal edildi"},
    {"err.file", "Dosya hatası: {0}"},
    {"err.file_denied", "Dosyaya yazılamadı: izin yok ya da dosya başka bir programda açık"},
    {"err.disk_full", "Diskte yer kalmadı"},
    {"err.no_space", "Diskte yeterli yer yok: {0} gerekiyor, {1} boş"},
    {"err.net", "Ağ hatası: {0}"},
    {"err.timeout", "Sunucu zamanında cevap vermedi"},
    {"err.host_not_found", "Sunucu adı çözülemedi: adres yanlış ya da internet bağlantısı yok"},
    {"err.conn_failed", "Sunucuya bağlanılamadı"},
    {"err.conn_refused", "Sunucu bağlantıyı kabul etmedi: adres ya da bağlantı noktası yanlış olabilir"},
    {"err.proxy", "Vekil sunucu bağlantıyı reddetti: {0}"},
    {"err.tls", "Güvenli bağlantı (TLS) kurulamadı: {0}"},
    {"err.redirects", "Çok fazla yönlendirme var"},
    {"err.bad_url", "Adres geçersiz: {0}"},
    {"err.bad_reply", "Sunucu anlaşılmayan bir cevap verdi: {0}"},
    {"err.bad_header", "İstek başlığı geçersiz: {0}"},
    {"err.win_login", "Windows oturumuyla giriş tamamlanamadı"},
    {"err.http", "Sunucu HTTP {0} hatası verdi"},
    {"err.busy", "Sunucu meşgul (HTTP {0}), daha sonra yeniden denenecek"},
    {"err.http_range", "Sunucu parça isteğine HTTP {0} ile cevap verdi"},
    {"err.changed", "Dosya sunucuda değişmiş: boyut {0} yerine {1}"},
    {"err.bad_range", "Sunucu yanlış parça gönderdi ({0} istendi, {1} geldi)"},
    {"err.closed_early", "Bağlantı erken kapandı"},
    {"err.sha", "SHA-256 özeti uyuşmuyor (beklenen {0}, gelen {1}); dosya {2} olarak bırakıldı"},
    {"err.state_save", "İndirme durdu ama devam bilgisi kaydedilemedi ({0}); yeniden başlatılırsa baştan iner"},
    {"err.disk_corrupt", "{0} blok yeniden indirildiği halde diskte bozuk çıkıyor (disk ya da bellek hatası olabilir); dosya {1} olarak bırakıldı"},
    {"err.worker_crash", "Bir indirme bağlantısı beklenmedik şekilde çöktü"},
    {"err.zip_bad", "ZIP içindekiler okunamadı ({0})"},
    {"err.zip_no_range", "Sunucu parça indirmeyi desteklemiyor; ZIP'in içinden tek dosya alınamaz"},
    {"err.zip_encrypted", "Şifreli ZIP girdisi açılamaz"},
    {"err.zip_method", "Bu sıkıştırma yöntemi desteklenmiyor (yöntem {0})"},
    {"err.zip_crc", "Açılan dosyanın CRC değeri tutmadı: veri bozuk geldi"},
    {"err.size_mismatch", "İnen boyut beklenenle uyuşmuyor"},
    {"err.hls_bad", "Akış listesi (m3u8) okunamadı ({0})"},
    {"err.hls_live", "Canlı yayın akışı indirilemez; yalnız bitmiş (kayıtlı) akışlar indirilir"},
    {"err.hls_crypto", "Bu akış korumalı ({0}); yalnız AES-128 şifreli akışlar çözülebilir"},
    {"err.hls_decrypt", "Akış parçasının şifresi çözülemedi (anahtar ya da veri bozuk)"},
    {"err.dash_bad", "Akış tanımı (mpd) okunamadı ({0})"},
    {"err.dash_drm", "Bu akış DRM ile korumalı ({0}); korumalı akışlar indirilemez"},
    {"err.ftp_url", "FTP adresi geçersiz: {0}"},
    {"err.ftp_closed", "FTP sunucusu bağlantıyı kapattı"},
    {"err.ftp_reply", "FTP sunucusu anlaşılmayan bir cevap verdi: {0}"},
    {"err.ftp_busy", "FTP sunucusu meşgul (çok fazla bağlantı): {0}"},
    {"err.ftp_login", "FTP girişi reddedildi: {0}"},
    {"err.ftp_missing", "FTP: dosya yok ya da erişilemiyor: {0}"},
    {"err.ftp_failed", "FTP {0} komutu başarısız ({1}): {2}"},
    {"err.ftp_proxy", "FTP, HTTPS vekil sunucu üzerinden indirilemez; SOCKS ya da HTTP vekil kullanın"},
    {"err.ftps_auth", "Sunucu şifreli bağlantıyı (AUTH TLS) kabul etmedi; parola gönderilmedi: {0}"},
    {"err.ftp_no_server", "FTP sunucusu bulunamadı"},
    {"err.in_use", "Bu dosya zaten indiriliyor: {0}"},
    {"err.not_running", "program calismiyor"},
    {"err.reply_not_utf8", "stream did not contain valid UTF-8"},
    {"err.app_start", "Marlune Download Manager baslatilamadi"},
    {"err.app_no_answer", "Marlune Download Manager cevap vermedi"},
    {"err.path_utf8", "path contains invalid UTF-8 characters"},
    {"err.tool_url", "url gerekli"},
    {"err.tool_id", "id gerekli"},
    {"err.tool_unknown", "bilinmeyen arac: {0}"},
}};

namespace {

// Written once under the flag; read without a lock afterwards.
std::once_flag translator_once;
ErrorTranslator translator_slot;
// Readers do not pass through call_once, so this flag is what tells them that translator_slot is
// complete.
std::atomic<bool> translator_set{false};

// A linear search; an unknown key gives nothing, which fill turns into the key itself.
std::optional<std::string> builtin_template(std::string_view key) {
  for (const auto& row : ERROR_TEXTS)
    if (row.key == key) return std::string(row.text);
  return std::nullopt;
}

// Pairs "{0}" with args[0], "{1}" with args[1] and so on, then has fill_placeholders put them into
// the text. All the names are finished before the first Placeholder is made from one, so keys no
// longer grows at that point.
std::string fill(std::optional<std::string> tmpl, std::string_view key, std::span<const std::string> args) {
  // Without a template the key serves as the text, so a key missing from the table still shows
  // something.
  const std::string text = tmpl ? std::move(*tmpl) : std::string(key);
  std::vector<std::string> keys;
  std::vector<Placeholder> values;
  keys.reserve(args.size());
  values.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) keys.push_back("{" + std::to_string(i) + "}");
  for (std::size_t i = 0; i < args.size(); ++i) values.push_back({keys[i], args[i]});
  return fill_placeholders(text, values);
}

}  // namespace

// EAGAIN and EWOULDBLOCK are one number on Linux, but POSIX lets them differ.
bool is_timeout_errno(int e) { return e == ETIMEDOUT || e == EAGAIN || e == EWOULDBLOCK; }

// The first call takes the slot even with an empty function; translate_error then skips it and
// uses the built-in texts. A call running at the same time waits for the first to finish and
// returns false.
bool set_error_translator(ErrorTranslator translator) {
  bool filled = false;
  std::call_once(translator_once, [&] {
    translator_slot = std::move(translator);
    // Must follow the assignment: the release store pairs with the acquire load in
    // translate_error, so a thread that sees true also sees the whole function.
    translator_set.store(true, std::memory_order_release);
    filled = true;
  });
  return filled;
}

std::string translate_error(std::string_view key, std::span<const std::string> args) {
  std::optional<std::string> tmpl;
  // The test of translator_slot matters because calling an empty std::function throws. A
  // translator may return nothing for a key, which leads to the built-in text below.
  if (translator_set.load(std::memory_order_acquire) && translator_slot) tmpl = translator_slot(key);
  if (!tmpl) tmpl = builtin_template(key);
  return fill(std::move(tmpl), key, args);
}

// Goes straight to builtin_template and never reads the translator slot. A Message is returned as
// it stands, with no placeholders filled.
std::string Error::builtin_text() const {
  switch (kind_) {
    case Kind::Cancelled: return fill(builtin_template("err.cancelled"), "err.cancelled", {});
    case Kind::Message: return text_;
    case Kind::Keyed: return fill(builtin_template(text_), text_, args_);
  }
  // Reached just by a value outside the enum. With no default label, the compiler can warn when a
  // new Kind is missing from the switch.
  return text_;
}

std::string Error::fmt() const {
  switch (kind_) {
    case Kind::Cancelled: return translate_error("err.cancelled", {});
    case Kind::Message: return text_;
    case Kind::Keyed: return translate_error(text_, args_);
  }
  return text_;
}

// Compares key texts, so a key renamed in the table must be renamed here too. A refused connection
// or a TLS failure is not in the list and counts as final.
bool Error::is_network_wait() const {
  if (kind_ != Kind::Keyed) return false;
  return text_ == "err.net" || text_ == "err.timeout" || text_ == "err.conn_failed" ||
         text_ == "err.closed_early" || text_ == "err.host_not_found";
}

std::string os_error_text(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the text, which need not be in buf.
  const char* text = strerror_r(errno_value, buf, sizeof buf);
  // Copies the text into a string before buf goes out of scope. ENOENT gives "No such file or
  // directory (os error 2)" in the C locale.
  return std::string(text) + " (os error " + std::to_string(errno_value) + ")";
}

// Denied access and a full disk get sentences of their own, without the number; any other code
// keeps its system text and number as the argument of "err.file".
Error map_io_error(int errno_value) {
  switch (errno_value) {
    case EACCES:
    case EPERM:
    case EROFS: return Error::keyed("err.file_denied");
    case ENOSPC:
    case EDQUOT: return Error::keyed("err.disk_full");
    default: return Error::keyed("err.file", {os_error_text(errno_value)});
  }
}

Error map_io_error(std::error_code ec) {
  // The value is an errno in these two categories alone; in another one the same number would mean
  // something else, so just its message is kept.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return map_io_error(ec.value());
  }
  return Error::keyed("err.file", {ec.message()});
}

}  // namespace kvd

// Mail (SMTP with STARTTLS or implicit TLS) and webhooks (HTTPS POST), both through libcurl.
#include <cstring>
#include <ctime>
#include <memory>

#include <curl/curl.h>

#include "channels/channels.h"
#include "history/history.h"
#include "alertOs.h"

namespace chan {

namespace {

constexpr size_t kAnswerKept = 300;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the head of the list and starts a new one when given null. release()
// gives up the old head first, so reset() does not free nodes that are still in the list.
void append(List& list, const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); }

// What the other side said: the body of an HTTP answer, the last reply line of an SMTP server.
struct Heard {
  std::string body, lastLine;
};

// Keeps the first 300 bytes of the body but reports all of them as taken, because libcurl aborts
// the transfer when a write callback returns less than it was given. With 250 bytes held and 100
// arriving, 50 are appended and 100 returned.
size_t keepBody(char* data, size_t size, size_t count, void* user) {
  Heard* h = static_cast<Heard*>(user);
  size_t n = size * count;
  if (h->body.size() < kAnswerKept) h->body.append(data, std::min(n, kAnswerKept - h->body.size()));
  return n;
}

// libcurl passes the server's reply lines here one by one, not null-terminated. Each non-empty
// line replaces the one before, so the last reply is left when the transfer ends.
size_t keepLine(char* data, size_t size, size_t count, void* user) {
  Heard* h = static_cast<Heard*>(user);
  size_t n = size * count;
  std::string line(data, std::min(n, kAnswerKept));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) h->lastLine = line;
  return n;
}

struct Upload {
  std::string text;
  size_t sent = 0;
};

// Called until it returns 0, which tells libcurl that the message is complete. A text of 1000
// bytes and a buffer of 600 give 600, then 400, then 0.
size_t giveUpload(char* buffer, size_t size, size_t count, void* user) {
  Upload* u = static_cast<Upload*>(user);
  size_t n = std::min(size * count, u->text.size() - u->sent);
  std::memcpy(buffer, u->text.data() + u->sent, n);
  u->sent += n;
  return n;
}

// The caller owns the errors buffer, which must outlive the transfer because libcurl writes into
// it.
void common(CURL* c, const cfg::Channel& channel, char* errors, const char* protocols) {
  curl_easy_setopt(c, CURLOPT_URL, channel.url.c_str());
  // Deliveries run on several threads, and signals used for timeouts would act on the whole
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(channel.timeoutSeconds * 1000));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
  // Only the protocols the channel is for, and no redirect to anywhere else.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!channel.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, channel.caFile.c_str());
}

// The detail is added only when libcurl wrote one; the callers zero the buffer, so an empty one is
// recognised by its first byte.
std::string failureOf(CURLcode code, const char* errors) {
  return std::string(curl_easy_strerror(code)) + (errors[0] != '\0' ? ": " + std::string(errors) : "");
}

// The calendar is UTC, so the offset can be the fixed text +0000. Milliseconds are dropped: 1500
// gives second 1.
std::string mailDate(int64_t unixMs) {
  std::tm utc = alertos::utcCalendar(unixMs / 1000);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// The event wins over the severity: a resolved critical alert is headed RESOLVED, not CRITICAL.
std::string subjectOf(const alert::Alert& a) {
  std::string severity = a.event == "resolved" ? "RESOLVED" : a.event == "reminder" ? "REMINDER" : cfg::severityName(a.severity);
  for (char& ch : severity) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return "[quor] " + severity + ": " + a.title;
}

// The message in the Internet message format: CR LF lines, UTF-8 text.
std::string messageOf(const cfg::Channel& c, const alert::Alert& a) {
  std::string to;
  for (const std::string& address : c.to) to += (to.empty() ? "" : ", ") + oneLine(address);
  // Each header value from the configuration or the alert's title goes through oneLine, since a
  // line break in it would start another header. The empty line at the end separates the headers
  // from the body.
  std::string m = "From: " + oneLine(c.from) + "\r\nTo: " + to + "\r\nSubject: " + oneLine(subjectOf(a)) + "\r\nDate: " +
                  mailDate(a.unixMs) + "\r\nMessage-ID: <" + a.id + "@quor-monitor>\r\nMIME-Version: 1.0\r\n" +
                  "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  std::string body = out::utf8(a.text());
  for (char ch : body) {
    if (ch == '\n') m += '\r';
    m += ch;
  }
  return m;
}

}  // namespace

void startUp() { curl_global_init(CURL_GLOBAL_DEFAULT); }

Outcome sendMail(const cfg::Channel& c, const alert::Alert& a) {
  Curl curl(curl_easy_init());
  if (!curl) return {false, "cannot start a transfer"};
  char errors[CURL_ERROR_SIZE] = {0};
  common(curl.get(), c, errors, "smtp,smtps");
  // CURLUSESSL_ALL makes the transfer fail when the server offers no TLS, instead of sending the
  // password and the message in the clear.
  if (c.starttls) curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!c.user.empty()) curl_easy_setopt(curl.get(), CURLOPT_USERNAME, c.user.c_str());
  if (!c.password.empty()) curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, c.password.c_str());
  std::string from = "<" + c.from + ">";
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.c_str());
  List recipients;
  for (const std::string& address : c.to) append(recipients, "<" + address + ">");
  // libcurl keeps only the pointer to the list, so recipients must live until the transfer has
  // run.
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
  Upload upload{messageOf(c, a), 0};
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, giveUpload);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  Heard heard;
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keepLine);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &heard);
  CURLcode code = curl_easy_perform(curl.get());
  // The server's last reply is added because it often gives the reason that libcurl's own error
  // text lacks.
  if (code != CURLE_OK) return {false, failureOf(code, errors) + (heard.lastLine.empty() ? "" : " (" + oneLine(heard.lastLine) + ")")};
  return {true, heard.lastLine.empty() ? "accepted" : oneLine(heard.lastLine)};
}

Outcome postWebhook(const cfg::Channel& c, const alert::Alert& a) {
  Curl curl(curl_easy_init());
  if (!curl) return {false, "cannot start a transfer"};
  char errors[CURL_ERROR_SIZE] = {0};
  common(curl.get(), c, errors, "https,http");
  std::string body = out::dump(a.json(), true);
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  // POSTFIELDS does not copy the data: body must stay unchanged until curl_easy_perform returns.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  List headers;
  append(headers, "Content-Type: application/json");
  append(headers, "User-Agent: quor-monitor");
  for (const auto& h : c.headers) append(headers, h.first + ": " + h.second);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  Heard heard;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &heard);
  CURLcode code = curl_easy_perform(curl.get());
  // CURLE_OK means only that an HTTP answer arrived; a 500 gets past this line and is judged by
  // its status below.
  if (code != CURLE_OK) return {false, failureOf(code, errors)};
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  std::string said = oneLine(heard.body);
  std::string answer = "HTTP " + std::to_string(status) + (said.empty() ? "" : ": " + said);
  // Only 2xx counts as delivered: 204 does, while 302 does not, since redirects are not followed.
  return {status >= 200 && status < 300, answer};
}

}  // namespace chan

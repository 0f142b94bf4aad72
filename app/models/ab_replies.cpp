/*
 * Turns the account server's HTTP replies into JSON values or failure texts, and walks its paged
 * lists. A body passes the strict reader first; decodeAs then checks its shape and puts a status
 * other than 200 in front of the error text. fetchPages requests one page after another and hands
 * the elements to the caller's callback as it goes, so a caller already holds the earlier pages
 * when a later one fails.
 */
#include "app/models/ab_replies.h"

#include "base/http/http_client.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// as one.
std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::expected<AbJson, std::string> decodeAs(const std::string& body, int status, bool wantObject) {
  auto j = parseAbJson(body);
  std::string detail;
  if (j && (wantObject ? j->is_object() : j->is_array())) return *j;
  // A short body is shown even when it is valid JSON of the wrong shape: "[]" where an object is
  // wanted, with status 502, reads "HTTP 502, []".
  if (!body.empty() && characters(body) < 128) detail = body;
  else detail = j ? std::string(wantObject ? "the reply is not a JSON object" : "the reply is not a JSON list") : j.error();
  if (status == 200) return std::unexpected(detail);
  return std::unexpected("HTTP " + std::to_string(status) + ", " + detail);
}

}  // namespace

std::expected<AbJson, std::string> parseAbJson(const std::string& text) {
  base::StrictJsonOptions options;
  options.requireObject = false;
  options.maxBytes = 16u << 20;
  auto j = base::parseStrict(text, options);
  if (!j) return std::unexpected(j.error().message);
  return *j;
}

std::string abErrorText(const AbJson& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::expected<AbJson, std::string> jsonDecodeRespMap(const std::string& body, int status) { return decodeAs(body, status, true); }
std::expected<AbJson, std::string> jsonDecodeRespList(const std::string& body, int status) { return decodeAs(body, status, false); }

std::string jsonDecodeActionResp(const HttpResponse& response) {
  const std::string body = decode_http_response(response);
  // An empty body with 200 is the one success; what follows yields a non-empty text. An object
  // without "error", such as "{}", gives "null" even with 200, and an empty "error" falls back to
  // the status and the body.
  if (response.statusCode == 200 && body.empty()) return {};
  std::string text;
  if (auto j = parseAbJson(body); j && j->is_object()) {
    auto it = j->find("error");
    text = it == j->end() || it->is_null() ? std::string("null") : abErrorText(*it);
  }
  if (!text.empty()) return text;
  if (response.statusCode != 200) text = "HTTP " + std::to_string(response.statusCode);
  if (!body.empty()) text += (text.empty() ? "" : ", ") + body;
  return text.empty() ? std::string("unknown error") : text;
}

void setEmptyBody(HttpHeaders& headers) { headers["Content-Length"] = "0"; }

std::string leftOutLine(std::string_view what, std::size_t limit) {
  return std::string(what) + ": the server lists more than " + std::to_string(limit) + "; the rest is left out";
}

QCoro::Task<std::expected<void, PullFailure>> fetchPages(PagedList list) {
  std::int64_t total = 0;
  std::size_t taken = 0;
  for (int current = 1;; ++current) {
    if (current > kMaxPages) co_return std::unexpected(PullFailure{kTooManyPages, std::nullopt});
    auto reply = co_await list.fetch(current);
    if (!reply) co_return std::unexpected(PullFailure{reply.error(), std::nullopt});
    const int status = reply->statusCode;
    if (list.onStatus) list.onStatus(status);
    auto object = jsonDecodeRespMap(decode_http_response(*reply), status);
    if (!object) co_return std::unexpected(PullFailure{object.error(), status});
    // Checked before the status, so the server's own words win over a bare "HTTP 403".
    if (auto e = object->find("error"); e != object->end() && !e->is_null()) {
      auto text = abErrorText(*e);
      co_return std::unexpected(PullFailure{list.mapError ? list.mapError(text) : text, status});
    }
    if (status != 200) co_return std::unexpected(PullFailure{"HTTP " + std::to_string(status), status});
    auto t = object->find("total");
    if (t == object->end() && list.needTotal) co_return std::expected<void, PullFailure>{};
    // The first non-zero total stays in force; later pages cannot change it.
    if (t != object->end() && total == 0) {
      if (!t->is_number_integer()) co_return std::unexpected(PullFailure{"the reply's \"total\" is not an integer", status});
      total = t->get<std::int64_t>();
    }
    if (auto data = object->find("data"); data != object->end() && data->is_array()) {
      for (const auto& element : *data) {
        if (taken == list.limit) {
          if (list.log) list.log(leftOutLine(list.what, list.limit));
          co_return std::expected<void, PullFailure>{};
        }
        ++taken;
        if (!element.is_object()) co_return std::unexpected(PullFailure{"an element of \"data\" is not an object", status});
        if (auto failed = list.each(element)) co_return std::unexpected(PullFailure{*failed, status});
      }
    }
    // With a total of 250, pages 1 and 2 reach 100 and 200 and page 3 reaches 300, which ends the
    // paging. A total of 0 or none ends it after the first page.
    if (static_cast<std::int64_t>(current) * 100 >= total) co_return std::expected<void, PullFailure>{};
  }
}

std::string encodePathSegment(const std::string& text) { return base::http::percentEncode(text); }

}  // namespace tarnwick::app

#pragma once
// Reading the account server's replies: a JSON object or list with the failure texts the
// address books and device groups show, the verdict of a change request, and the paging of
// the lists. Every reply goes through the strict reader, so a hostile reply's nesting, size
// and repeated keys are refused rather than read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/shell/utils/http_service.h"

namespace tarnwick::app {

using AbJson = nlohmann::ordered_json;

// Any JSON value of a reply or a cache, read strictly (at most 16 MiB); the reader's error text on failure.
std::expected<AbJson, std::string> parseAbJson(const std::string& text);
// A server's error member as text: a string as it stands, anything else as JSON.
std::string abErrorText(const AbJson& value);

// The body decoded as a JSON object. A failure reads the detail alone with status 200, else
// "HTTP <status>, <detail>"; the detail is the body when it is not empty and shorter than
// 128 characters, else the reader's own error text.
std::expected<AbJson, std::string> jsonDecodeRespMap(const std::string& body, int status);
// The same for a JSON list.
std::expected<AbJson, std::string> jsonDecodeRespList(const std::string& body, int status);
// The failure text of a change request; empty on success.
std::string jsonDecodeActionResp(const HttpResponse& response);
// Sets "Content-Length" to "0".
void setEmptyBody(HttpHeaders& headers);

// A failed request of a pull: its text and the reply's status when a reply arrived.
struct PullFailure {
  std::string text;
  std::optional<int> status;
};

// No list is paged beyond this many pages, whatever "total" the server announces.
inline constexpr int kMaxPages = 1000;
inline constexpr const char* kTooManyPages = "the server's list runs past 1000 pages";

// What one reply may make the viewer build: the entries past these are left out, with one
// log line (leftOutLine). A server that lists more is either broken or hostile, and every
// entry kept costs memory and a widget.
inline constexpr std::size_t kMaxLoginProviders = 100;
inline constexpr std::size_t kMaxSharedBooks = 1000;
inline constexpr std::size_t kMaxBookTags = 1000;
inline constexpr std::size_t kMaxListPeers = 20000;     // of one book, or of the device groups
inline constexpr std::size_t kMaxGroupRecords = 10000;  // device groups, and their users
// "<what>: the server lists more than <limit>; the rest is left out".
std::string leftOutLine(std::string_view what, std::size_t limit);

// One page of a paged list: its reply, decoded. `fetch` is given the page number (from 1).
// `each` takes every element of "data" and fails the paging with a text. A page whose
// object has "error" fails with that value; a status other than 200 with "HTTP <status>".
// `needTotal`: a page without "total" adds nothing (the books' peers); otherwise "data"
// is read all the same.
struct PagedList {
  std::function<QCoro::Task<HttpResult>(int page)> fetch;
  std::function<std::optional<std::string>(const AbJson& element)> each;
  bool needTotal = false;
  // Rewrites a server's "error" value before it fails the paging (the users' upgrade tip).
  std::function<std::string(const std::string& error)> mapError;
  // Called with every reply's status as it arrives.
  std::function<void(int status)> onStatus;
  // At most this many elements go to `each`; past them the paging ends as a success and
  // `log` is given leftOutLine(what, limit).
  std::size_t limit = kMaxListPeers;
  std::string what = "list";
  std::function<void(const std::string& line)> log;
};
// Pages until page × 100 reaches the first non-zero "total" (or a page without it).
QCoro::Task<std::expected<void, PullFailure>> fetchPages(PagedList list);

// `text` with every byte outside the unreserved set percent-encoded (a path segment).
std::string encodePathSegment(const std::string& text);

}  // namespace tarnwick::app

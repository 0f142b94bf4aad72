/*
 * Pins down how replies of the account server are turned into values or failure texts, and how a
 * paged list is fetched. The reader tests pass a status and a body straight in and compare the
 * text that comes out. The paging tests play the server through the list's fetch and each
 * callbacks, run fetchPages to its end with QCoro::waitFor, and then check what the callbacks
 * counted. Those counters are locals captured by reference, so the wait must finish before they
 * leave scope.
 */
#include <gtest/gtest.h>

#include "app/models/ab_replies.h"

namespace tarnwick::app {
namespace {

// Only the empty body with status 200 yields an empty text. An object without "error" yields
// "null", an empty "error" yields the whole body, and a body that is no object is itself the text.
TEST(AbReplies, ActionRepliesTable) {
  struct Case {
    int status;
    std::string body;
    std::string failure;
  } cases[] = {
      {200, "", ""},
      {200, "{}", "null"},
      {200, R"({"error":""})", R"({"error":""})"},
      {200, R"({"error":"No permission"})", "No permission"},
      {500, "", "HTTP 500"},
      {404, "not here", "HTTP 404, not here"},
      {200, "plain text", "plain text"},
      {200, "[1]", "[1]"},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.statusCode = c.status;
    r.body = c.body;
    EXPECT_EQ(jsonDecodeActionResp(r), c.failure) << c.status << " " << c.body;
  }
}

TEST(AbReplies, ObjectAndListReadersNameTheStatusAndTheBodyOrTheReadersText) {
  EXPECT_EQ(jsonDecodeRespMap("oops", 500).error(), "HTTP 500, oops");
  EXPECT_EQ(jsonDecodeRespMap("oops", 200).error(), "oops");
  EXPECT_EQ(jsonDecodeRespList("bad gateway", 502).error(), "HTTP 502, bad gateway");
  // 128 characters is the first length no longer shown as it is. Only the difference is checked,
  // so the replacement text may be reworded freely.
  const std::string longBody(128, 'x');
  const auto failure = jsonDecodeRespMap(longBody, 200).error();
  EXPECT_NE(failure, longBody);
  EXPECT_FALSE(failure.empty());
  // 127 characters are still shown as they are; a multi-byte character counts once.
  std::string short127(126, 'y');
  // These two bytes are one UTF-8 character: the string has 128 bytes but 127 characters, so
  // counting bytes would fail the next check.
  short127 += "\xC3\xA9";
  EXPECT_EQ(jsonDecodeRespMap(short127, 200).error(), short127);
  EXPECT_TRUE(jsonDecodeRespMap(R"({"a":1})", 200).has_value());
  EXPECT_FALSE(jsonDecodeRespMap("[]", 200).has_value());
  EXPECT_TRUE(jsonDecodeRespList("[]", 200).has_value());
  // A hostile reply: nesting and repeated keys are refused, not read.
  EXPECT_FALSE(jsonDecodeRespMap(std::string(100000, '[') + std::string(100000, ']'), 200).has_value());
  EXPECT_FALSE(jsonDecodeRespMap(R"({"error":"a","error":"b"})", 200).has_value());
}

// The page count follows from "total" at 100 elements a page, not from what arrived: 250 needs 3
// pages and 200 needs 2, though each page here carries one element. A total of 0 still costs the
// first request.
TEST(AbReplies, PagingStopsAtTheTotalAtAMissingTotalAndAtThePageCap) {
  struct Case {
    std::int64_t total;  // -1: no "total"
    bool needTotal;
    int pages;
    bool ok;
  } cases[] = {{250, false, 3, true}, {200, false, 2, true}, {-1, false, 1, true}, {-1, true, 1, true},
               {0, true, 1, true},   {1'000'000'000, false, kMaxPages, false}};
  for (const auto& c : cases) {
    int asked = 0, items = 0;
    PagedList list;
    list.needTotal = c.needTotal;
    list.fetch = [&](int page) -> QCoro::Task<HttpResult> {
      ++asked;
      // Pages are numbered from 1 and asked for in order, with no repeats.
      EXPECT_EQ(page, asked);
      AbJson body{{"data", AbJson::array({AbJson{{"n", page}}})}};
      if (c.total >= 0) body["total"] = c.total;
      co_return HttpResponse{200, body.dump(), {}};
    };
    list.each = [&](const AbJson&) -> std::optional<std::string> {
      ++items;
      return std::nullopt;
    };
    auto done = QCoro::waitFor(fetchPages(std::move(list)));
    EXPECT_EQ(asked, c.pages) << c.total;
    EXPECT_EQ(done.has_value(), c.ok) << c.total;
    if (!c.ok) {
      EXPECT_EQ(done.error().text, kTooManyPages);
    }
    // When a total is required but missing, the fetch still succeeds, but the page's element is
    // not handed to each.
    EXPECT_EQ(items, c.needTotal && c.total < 0 ? 0 : c.pages);
  }
}

// A server that lists without end: the list keeps `limit` elements and stops asking, with
// one log line, whether the excess comes in one large page or in many.
TEST(AbReplies, PagingKeepsAtMostTheListsLimitAndSaysSo) {
  for (const int perPage : {100, 5000}) {
    int asked = 0, items = 0;
    std::vector<std::string> log;
    PagedList list;
    list.limit = 250;
    list.what = "/api/peers";
    list.log = [&](const std::string& line) { log.push_back(line); };
    list.fetch = [&](int) -> QCoro::Task<HttpResult> {
      ++asked;
      // The total promises far more than the limit, so it is the limit that ends the paging here.
      AbJson body{{"total", 1'000'000}, {"data", AbJson::array()}};
      for (int i = 0; i < perPage; ++i) body["data"].push_back(AbJson{{"n", i}});
      co_return HttpResponse{200, body.dump(), {}};
    };
    list.each = [&](const AbJson&) -> std::optional<std::string> {
      ++items;
      return std::nullopt;
    };
    // Reaching the limit counts as success, unlike running into the page cap.
    EXPECT_TRUE(QCoro::waitFor(fetchPages(std::move(list)))) << perPage;
    EXPECT_EQ(items, 250) << perPage;
    // At 100 a page the third page is cut halfway (100 + 100 + 50 = 250); at 5000 the first page
    // already holds enough.
    EXPECT_EQ(asked, perPage == 100 ? 3 : 1);
    EXPECT_EQ(log, std::vector<std::string>{"/api/peers: the server lists more than 250; the rest is left out"});
  }
}

// The server's own "error" wins over the status, so the 401 reads "Invalid token" without "HTTP
// 401". A total sent as the string "3" is refused, not converted.
TEST(AbReplies, PagingFailsWithTheServersErrorTheStatusOrABadElement) {
  struct Case {
    int status;
    std::string body;
    std::string failure;
  } cases[] = {
      {200, R"({"error":"Admin required!"})", "Admin required!"},
      {500, R"({"total":1})", "HTTP 500"},
      {401, R"({"error":"Invalid token"})", "Invalid token"},
      {200, R"({"total":"3","data":[]})", "the reply's \"total\" is not an integer"},
      {200, R"({"total":1,"data":[1]})", "an element of \"data\" is not an object"},
  };
  for (const auto& c : cases) {
    PagedList list;
    list.fetch = [&](int) -> QCoro::Task<HttpResult> { co_return HttpResponse{c.status, c.body, {}}; };
    list.each = [](const AbJson&) -> std::optional<std::string> { return std::nullopt; };
    auto done = QCoro::waitFor(fetchPages(std::move(list)));
    ASSERT_FALSE(done.has_value()) << c.body;
    EXPECT_EQ(done.error().text, c.failure);
    // The status is kept beside the text, even when it is 200 and only the content was bad.
    EXPECT_EQ(done.error().status, c.status);
  }
  // The slash must be encoded too, or one name would become two path segments.
  EXPECT_EQ(encodePathSegment("a/b?c d"), "a%2Fb%3Fc%20d");
}

}  // namespace
}  // namespace tarnwick::app

// The call frame: envelopes, sync records, decoders, argument encodings and bindings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/native/corvexa_impl.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/bridge/receive_port.h"

namespace tarnwick::app::testing {
namespace {

using engine::PostedBytes;
using engine::PostedList;
using engine::PostedValue;
using nlohmann::json;

// Each test gets its own environment, scope and binding, so a planned answer or an option set in
// one test is not carried over by the fixture into the next. Most failures are staged by telling
// control() what the core should reply to the next call of a given name.
class CallProtocolTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests use impl without checking it
  // first.
  void SetUp() override {
    ASSERT_TRUE(env.library());
    auto made = CorvexaImpl::create(env.library(), scope, engine::nativePostFunction());
    ASSERT_TRUE(made) << made.error().toString();
    impl = std::move(*made);
  }
  const StandinControl& control() { return env.control(); }

  // Members are destroyed in reverse order: impl goes first, then the scope it is bound in, then
  // the environment whose library it was created with. Keep impl last.
  BridgeEnvironmentForTesting env;
  BindingScope scope;
  std::unique_ptr<CorvexaImpl> impl;
};

// Item 0 of a raw reply is the action. 0 carries a value, 1 carries code, message and details, and
// another number is refused with the whole reply printed in the message. Only action 1 has a code
// to pass on, so the other two failures expect an empty one.
TEST_F(CallProtocolTest, AsyncEnvelopesAreReadByAction) {
  struct Case {
    const char* name;
    json raw;
    BridgeError::Kind kind;
    std::string code;
    std::string message;
  };
  // In the third case [0, 5] is a well-formed success, so the failure comes later, when 5 reaches
  // the text decoder.
  const Case cases[] = {
      {"error envelope", json::array({1, "E_CORE", "core refused", nullptr}), BridgeError::Kind::Core, "E_CORE", "core refused"},
      {"unknown action", json::array({7, "x"}), BridgeError::Kind::Unsupported, "", "Unsupported message, action=7 raw=[7, x]"},
      {"wrong payload type", json::array({0, 5}), BridgeError::Kind::TypeMismatch, "",
       "expected text, got integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control().answer("main_get_option", {{"raw", c.raw}});
    auto result = await(impl->mainGetOption("k"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
  }
  // Three refused replies must not spoil the binding: the same call with a good envelope still
  // yields its text.
  control().answer("main_get_option", {{"raw", json::array({0, "fine"})}});
  EXPECT_EQ(await(impl->mainGetOption("k")).value(), "fine");
}

// Details are not flattened to text. The JSON list [1, "two"] comes back as a PostedList holding
// an integer and a text, and is compared item by item.
TEST_F(CallProtocolTest, ErrorDetailsReachTheCaller) {
  control().answer("main_get_option", {{"error", {{"code", "E"}, {"message", "m"}, {"details", json::array({1, "two"})}}}});
  auto result = await(impl->mainGetOption("k"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().details, PostedValue(PostedList{PostedValue(1), PostedValue("two")}));
}

// A sync call returns a record that the binding has to free itself. The count of live records is
// checked after each failure because the early returns on an error path are where a release is
// easily lost.
TEST_F(CallProtocolTest, SyncFailuresKeepTheirCodeAndAlwaysFreeTheRecord) {
  struct Case {
    const char* name;
    json plan;
    std::string code;
    std::string message;
  };
  // The code tells the two sides apart: kExecuteSync when the core itself reports a failure,
  // kExecuteSyncAbort when its record cannot be decoded. ["lonely"] has one item where two are
  // needed; [42, true] has two, but 42 is not text.
  const Case cases[] = {
      {"core reported failure", {{"error", {{"message", "no such store"}}}}, kExecuteSync, "no such store"},
      {"record not a pair", {{"raw", json::array({"lonely"})}}, kExecuteSyncAbort, "malformed sync return: [lonely]"},
      {"payload of the wrong type", {{"raw", json::array({42, true})}}, kExecuteSyncAbort,
       "expected text, got integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control().answer("main_get_local_option", c.plan);
    auto result = impl->mainGetLocalOption("lang");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(control().liveSyncReturns(), 0);
  }
  // A planned answer serves one call. This one has no plan left, so the core replies by itself
  // with empty text for an option that was not set, and that record must be freed as well.
  EXPECT_EQ(impl->mainGetLocalOption("lang").value(), "");
  EXPECT_EQ(control().liveSyncReturns(), 0);
}

// Null and empty text have to stay distinct through the decoder: null becomes std::nullopt, while
// "" becomes an optional that holds an empty string. A check for emptiness in place of a check for
// null would merge the two.
TEST_F(CallProtocolTest, NullOptionalsStayAbsentAndEmptyTextIsAValue) {
  EXPECT_EQ(await(impl->mainGetHttpStatus("https://example.invalid/x")).value(), std::nullopt);
  control().answer("main_get_http_status", {{"value", ""}});
  EXPECT_EQ(await(impl->mainGetHttpStatus("https://example.invalid/x")).value(), std::optional<std::string>(""));
  EXPECT_EQ(await(impl->sessionGetToggleOption(kSessionId, "view-only")).value(), std::nullopt);
  EXPECT_EQ(await(impl->sessionGetTrackpadSpeed(kSessionId)).value(), std::nullopt);
  EXPECT_EQ(await(impl->sessionGetCustomImageQuality(kSessionId)).value(), std::nullopt);
  // A present list is read item by item, so [70, 5] becomes a vector of two int32_t values.
  control().answer("session_get_custom_image_quality", {{"value", json::array({70, 5})}});
  EXPECT_EQ(await(impl->sessionGetCustomImageQuality(kSessionId)).value(), (std::vector<int32_t>{70, 5}));
}

// A list that is too short and one that is too long are both refused by length, with the count
// seen in the message. With five items the length passes and the types decide: text in the last
// place gives a type error instead.
TEST(CursorShapeDecoderTest, NeedsExactlyFiveItems) {
  const PostedValue colors = PostedBytes{{1, 2, 3, 4}};
  struct Case {
    PostedList items;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, "unexpected arr length: expect 5 but see 4"},
      {{1, 2, 3, 4, colors, 6}, "unexpected arr length: expect 5 but see 6"},
      {{1, 2, 1, 1, colors}, std::nullopt},
      {{1, 2, 1, 1, "not bytes"}, "expected bytes, got text"},
  };
  for (const auto& c : cases) {
    auto shape = CorvexaImpl::_wire2api_cursor_shape(c.items);
    if (c.error) {
      ASSERT_FALSE(shape);
      EXPECT_EQ(shape.error().message, *c.error);
    } else {
      ASSERT_TRUE(shape) << shape.error().message;
      EXPECT_EQ(*shape, (CursorShape{1, 2, 1, 1, {1, 2, 3, 4}}));
    }
  }
}

// Item 0 is the tag that picks the alternative, and the items after it fill that alternative's
// fields in order. For tag 3 these are id, hotx, hoty, width, height and colors, where a 1 by 1
// cursor has 1 * 1 * 4 = 4 colour bytes.
TEST(EventToUIDecoderTest, ReadsEachTagAndRefusesOthers) {
  const PostedValue colors = PostedBytes{{9, 8, 7, 6}};
  struct Case {
    PostedList raw;
    std::string text;
  };
  const Case cases[] = {
      {{0, "{\"name\":\"x\"}"}, "EventToUI.event(field0: {\"name\":\"x\"})"},
      {{1, 2}, "EventToUI.rgba(field0: 2)"},
      {{2, 1, true}, "EventToUI.texture(field0: 1, field1: true)"},
      {{3, "c1", 1, 2, 1, 1, colors}, "EventToUI.cursor(id: c1, hotx: 1, hoty: 2, width: 1, height: 1, colors: [9, 8, 7, 6])"},
  };
  for (const auto& c : cases) {
    auto item = CorvexaImpl::_wire2api_event_to_ui(c.raw);
    ASSERT_TRUE(item) << item.error().message;
    EXPECT_EQ(item->toString(), c.text);
    // Decoding the same list again builds a separate object, so equality and hash must depend on
    // the contents alone. Equal items with different hashes would break any hashed container that
    // holds them.
    EXPECT_EQ(*item, *CorvexaImpl::_wire2api_event_to_ui(c.raw));
    EXPECT_EQ(item->hash(), CorvexaImpl::_wire2api_event_to_ui(c.raw)->hash());
  }
  // Tags end at 3. The next number must come back as an error value and not as one of the known
  // alternatives.
  auto four = CorvexaImpl::_wire2api_event_to_ui(PostedList{4, "x"});
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().message, "unreachable");
  EventToUI a{EventToUI::Cursor{"c", 0, 0, 1, 1, {1, 2, 3, 4}}};
  EventToUI b{EventToUI::Cursor{"c", 0, 0, 1, 1, {1, 2, 3, 5}}};
  EXPECT_NE(a, b);  // colours compare byte by byte
  // Both hold the number 1 in their first field, yet they differ because the alternative itself is
  // part of the comparison.
  EXPECT_NE(EventToUI{EventToUI::Rgba{1}}, (EventToUI{EventToUI::Texture{1, false}}));
}

TEST_F(CallProtocolTest, ArgumentsReachTheCoreInItsOrderWithFixedValues) {
  // Calling calls() hands over the recorded calls and empties the record, so whatever came before
  // is dropped and the list read below starts at index 0.
  control().calls();
  ASSERT_TRUE(impl->translate("Connect", "de"));
  ASSERT_TRUE(impl->mainSetPeerOptionSync("peer-1", "Front desk"));
  ASSERT_TRUE(await(impl->mainAccountAuth("github")));
  ASSERT_TRUE(await(impl->sessionSwitchDisplay(kSessionId, {0, 2})));
  ASSERT_TRUE(await(impl->queryOnlines({"a", "b"})));
  ASSERT_TRUE(await(impl->mainHttpRequest("https://h.invalid", "get", std::nullopt, "{}")));
  ASSERT_TRUE(impl->sessionGetCommonSync(kSessionId));
  const auto calls = control().calls();
  ASSERT_EQ(calls.size(), 7u);
  // Several arguments are filled in by the binding and not by the caller: the key "tarnwick-name",
  // rememberMe, isDesktop, and the key and empty param of sessionGetCommonSync. An absent body
  // arrives as null, not as empty text.
  const json expected[] = {
      {{"name", "Connect"}, {"locale", "de"}},
      {{"id", "peer-1"}, {"key", "tarnwick-name"}, {"value", "Front desk"}},
      {{"op", "github"}, {"rememberMe", true}},
      {{"isDesktop", true}, {"sessionId", kSessionId}, {"value", {0, 2}}},
      {{"ids", {"a", "b"}}},
      {{"url", "https://h.invalid"}, {"method", "get"}, {"body", nullptr}, {"header", "{}"}},
      {{"sessionId", kSessionId}, {"key", "is_screenshot_supported"}, {"param", ""}},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    // Comparing the dumped text also tells an integer from a floating-point number, which json's
    // own == treats as equal when the values match.
    EXPECT_EQ(calls[i]["args"].dump(), expected[i].dump()) << calls[i]["call"];
  }
  // Index 0 is translate, which returns its result directly; index 2 is mainAccountAuth, which has
  // to be awaited.
  EXPECT_EQ(calls[0]["mode"], "sync");
  EXPECT_EQ(calls[2]["mode"], "async");
}

// The id is parsed while the arguments are being encoded. A bad one therefore gives an Encoding
// error, and the core's record of calls stays empty.
TEST_F(CallProtocolTest, MalformedSessionIdFailsBeforeTheCoreIsCalled) {
  control().calls();
  auto result = impl->sessionGetIsRecording("not-a-uuid");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, BridgeError::Kind::Encoding);
  EXPECT_TRUE(control().calls().empty());
  // Upper case and missing dashes are the same id to the core.
  ASSERT_TRUE(impl->sessionGetIsRecording("0A1B2C3D4E5F60718293A4B5C6D7E8F9"));
  EXPECT_EQ(control().calls()[0]["args"]["sessionId"], kSessionId);
}

// The core has no way to take back an argument record that never reached it, so a call
// that cannot be made must fail before it asks the core for any.
TEST_F(CallProtocolTest, ACallThatCannotBeMadeLeavesNoArgumentRecordBehind) {
  // The count is compared with this starting value and not with zero, so records alive before the
  // test do not matter.
  const auto before = control().liveArgumentRecords();
  control().calls();
  // The text argument comes first; the session id after it is malformed.
  auto bad = impl->sessionAddExistedSync("peer-1", "not-a-uuid", {0}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, BridgeError::Kind::Encoding);
  EXPECT_EQ(control().liveArgumentRecords(), before);

  // The fixture's scope already holds a binding, so a second one needs a scope of its own.
  BindingScope otherScope;
  // Creating the binding succeeds without this export, since a missing one is noticed by the call
  // that needs it. A sync call could not free its result here, so it has to give up before it
  // creates any argument record.
  auto partial = CoreLibrary::withoutExportsForTesting(env.library(), {"free_WireSyncReturn"});
  auto made = CorvexaImpl::create(partial, otherScope, engine::nativePostFunction());
  ASSERT_TRUE(made);
  auto noRelease = (*made)->mainGetLocalOption("k");
  ASSERT_FALSE(noRelease);
  EXPECT_EQ(noRelease.error().kind, BridgeError::Kind::MissingExport);
  EXPECT_EQ(control().liveArgumentRecords(), before);
  // The calls were last cleared before the malformed id was tried, so an empty list covers both
  // refused calls.
  EXPECT_TRUE(control().calls().empty());

  // A call that is made hands every record over.
  ASSERT_TRUE(impl->sessionAddExistedSync("peer-1", kSessionId, {0, 1}, false));
  EXPECT_EQ(control().liveArgumentRecords(), before);
}

// Exports are looked up for each call and not all at creation. A library that lacks two of them
// still binds, and only the calls that need those two fail with MissingExport.
TEST_F(CallProtocolTest, AMissingExportFailsOnlyItsOwnCall) {
  BindingScope otherScope;
  auto partial = CoreLibrary::withoutExportsForTesting(env.library(), {"wire_main_get_option", "wire_main_get_local_option"});
  auto made = CorvexaImpl::create(partial, otherScope, engine::nativePostFunction());
  ASSERT_TRUE(made);
  auto& p = **made;
  auto async = await(p.mainGetOption("k"));
  ASSERT_FALSE(async);
  EXPECT_EQ(async.error().kind, BridgeError::Kind::MissingExport);
  // The message has to name the export, which is what tells a maintainer which function the
  // library lacks.
  EXPECT_NE(async.error().message.find("wire_main_get_option"), std::string::npos);
  auto sync = p.mainGetLocalOption("k");
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().kind, BridgeError::Kind::MissingExport);
  // Close relatives of the two missing exports still work, one async and one sync, so the failure
  // is not spread to the whole binding.
  EXPECT_TRUE(await(p.mainGetOptions()));
  EXPECT_TRUE(p.mainGetOptionSync("k"));
}

// The scope is what limits binding: a second create in the same scope gives AlreadyBound, while
// another scope may bind the same library.
TEST_F(CallProtocolTest, EachUiInstanceBindsOnceAndTwoWindowsBothBind) {
  auto second = CorvexaImpl::create(env.library(), scope, engine::nativePostFunction());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, BridgeError::Kind::AlreadyBound);
  EXPECT_TRUE(impl->mainGetOptionSync("k"));  // the first binding stays in use

  BindingScope otherWindow;
  auto other = CorvexaImpl::create(env.library(), otherWindow, engine::nativePostFunction());
  ASSERT_TRUE(other);
  // Both bindings talk to one core, so an option set through one window is read back through the
  // other.
  EXPECT_TRUE(await((*other)->mainSetOption("shared", "1")));
  EXPECT_EQ(await(impl->mainGetOption("shared")).value(), "1");
}

// Walks a stream from start to end through its three callbacks for items, errors and the end.
TEST_F(CallProtocolTest, AStreamYieldsItsItemsThenEnds) {
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-1", false, false, false, false, false, "", false, "", false, std::nullopt)
                .value(),
            "");
  std::vector<EventToUI> items;
  bool done = false;
  std::optional<BridgeError> error;
  // The callbacks write to the locals above by reference. Those are declared first, so they are
  // still alive when the subscription is destroyed.
  auto subscription = impl->sessionStart(kSessionId, "peer-1")
                          .listen([&](EventToUI e) { items.push_back(std::move(e)); },
                                  [&](const BridgeError& e) { error = e; }, [&] { done = true; });
  ASSERT_TRUE(env.pumpUntil([&] { return items.size() >= 3; }));
  // The session is closed only after three items have arrived. Closing adds "close" as the last
  // event and then ends the stream, which gives 3 + 1 = 4 items.
  control().closeSession(kSessionId);
  ASSERT_TRUE(env.pumpUntil([&] { return done; }));
  EXPECT_FALSE(error);
  ASSERT_EQ(items.size(), 4u);  // peer_info, "connection_ready", the cursor, then "close"
  EXPECT_NE(std::get<EventToUI::Event>(items[0].value).field0.find("\"peer_info\""), std::string::npos);
  EXPECT_NE(std::get<EventToUI::Event>(items[1].value).field0.find("\"connection_ready\""), std::string::npos);
  // std::get throws if the item holds another alternative, so this also proves that the third item
  // is a cursor.
  EXPECT_EQ(std::get<EventToUI::Cursor>(items[2].value).width, 16);
  EXPECT_EQ(std::get<EventToUI::Event>(items[3].value).field0, "close");
}

// Cancelling is silent: the listener gets no further item and neither the error nor the end
// callback, even when the session closes afterwards.
TEST_F(CallProtocolTest, ACancelledStreamDeliversNothingMore) {
  ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-1", false, false, false, false, false, "", false, "", false, std::nullopt)
                .value(),
            "");
  std::vector<EventToUI> items;
  bool ended = false;
  auto subscription = impl->sessionStart(kSessionId, "peer-1")
                          .listen([&](EventToUI e) { items.push_back(std::move(e)); },
                                  [&](const BridgeError&) { ended = true; }, [&] { ended = true; });
  ASSERT_TRUE(env.pumpUntil([&] { return items.size() >= 2; }));
  control().sessionEvent(kSessionId, R"({"name":"before"})");
  ASSERT_TRUE(env.pumpUntil([&] { return items.size() == 3; }));
  subscription.cancel();
  control().sessionEvent(kSessionId, R"({"name":"after"})");
  control().pushCursor(kSessionId, "late");
  control().closeSession(kSessionId);
  // Gives everything sent after the cancel its chance to be delivered. Without this pump the
  // checks below would hold even if cancelling did nothing.
  env.pump();
  EXPECT_EQ(items.size(), 3u);
  EXPECT_FALSE(ended);
}

// A stream item uses the same envelope as a single reply: action 1 goes to the error callback with
// its code, and the end callback has not run by then.
TEST_F(CallProtocolTest, AStreamErrorEndsTheStream) {
  control().answer("start_global_event_stream", {{"raw", json::array({1, "E_STREAM", "gone", nullptr})}});
  std::optional<BridgeError> error;
  bool done = false;
  auto subscription = impl->startGlobalEventStream("main").listen([](std::string) {},
                                                                  [&](const BridgeError& e) { error = e; }, [&] { done = true; });
  ASSERT_TRUE(env.pumpUntil([&] { return error.has_value(); }));
  EXPECT_EQ(error->code, "E_STREAM");
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace tarnwick::app::testing

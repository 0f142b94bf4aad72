// Chat of the connection manager and of a session, against the stand-in core.
#include <gtest/gtest.h>

#include "app/models/desktop_tab_controller.h"
#include "app/models/tests/cm_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::CmSession;

// Gives nullptr when there is no conversation under the key, which the tests use to wait for the
// first message. As keys of one peer compare equal across connections, an old connId still finds
// the conversation.
const MessageBody* conversationOf(ChatModel& chat, const std::string& peer, int connId) {
  return chat.conversation(MessageKey{peer, connId});
}

// The connId counts only through its mode: 3 and 8 are both connections of the manager and compare
// equal, while clientModeID marks the session's own chat and does not.
TEST(MessageKeyTest, KeysOfAPeerAreEqualAcrossConnectionsButNotAcrossModes) {
  EXPECT_EQ((MessageKey{"p", 3}), (MessageKey{"p", 8}));
  EXPECT_NE((MessageKey{"p", 3}), (MessageKey{"p", ChatModel::clientModeID}));
  EXPECT_NE((MessageKey{"p", 3}), (MessageKey{"q", 3}));
}

// Follows one peer from connection 1 to connection 2. The conversation must be carried over, and
// its stored key must take the new connId, because sending uses that id.
TEST(ChatModelTest, APeerThatReconnectsKeepsItsConversationAndLaterSendsGoToTheNewConnection) {
  CmSession s;
  s.connect({{"id", 1}, {"peer_id", "111"}, {"name", "Ann"}, {"authorized", true}});
  ASSERT_TRUE(s.listed(1));
  s.cm.chat(1, "hello");
  ASSERT_TRUE(s.w.pumpUntil([&] { return conversationOf(s.chat(), "111", 1) != nullptr; }));
  const auto* body = conversationOf(s.chat(), "111", 1);
  ASSERT_EQ(body->messages.size(), 1u);
  EXPECT_EQ(body->messages[0].text, "hello");
  EXPECT_EQ(body->chatUser.firstName, "Ann");
  EXPECT_TRUE(s.chat().isShowCMSidePage());  // the message opened the side page

  s.cm.disconnect(1, true);
  // Waits until the list is empty, so the second connect is a true return and not a second client
  // beside the first.
  ASSERT_TRUE(s.listed(0));
  s.connect({{"id", 2}, {"peer_id", "111"}, {"name", "Ann"}, {"authorized", true}});
  ASSERT_TRUE(s.listed(1));
  ASSERT_EQ(s.chat().messages().size(), 1u);
  EXPECT_EQ(s.chat().messages()[0].first.connId, 2);  // re-keyed by the new tab
  EXPECT_EQ(s.chat().selectedKey.connId, 2);
  // The spaces around the text are there to show that it is trimmed before it goes to the core.
  s.chat().send(ChatMessage{"  back again ", s.chat().localUser, QDateTime::currentDateTime()});
  s.w.standin().flush();
  auto sent = s.w.callsOf("cm_send_chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["connId"], 2);
  EXPECT_EQ(sent[0]["msg"], "back again");
  // The greeting received on connection 1 and the reply sent on connection 2, in one conversation.
  EXPECT_EQ(conversationOf(s.chat(), "111", 2)->messages.size(), 2u);
}

TEST(ChatModelTest, AMessageWhileTypingToAnotherClientRaisesItsBadgeAndSelectingItClearsIt) {
  CmSession s;
  bool typing = true;
  // Captures the flag by reference, so the test can switch between typing and not typing later on.
  s.chat().inputHasFocus = [&] { return typing; };
  s.connect({{"id", 1}, {"peer_id", "111"}, {"authorized", true}});
  s.connect({{"id", 2}, {"peer_id", "222"}, {"authorized", true}});
  ASSERT_TRUE(s.listed(2));
  // Connecting the second client may move the selection, so the first tab is chosen explicitly;
  // otherwise the message could come from the tab already shown.
  s.server().jumpTo(1);
  s.cm.chat(2, "psst");
  ASSERT_TRUE(s.w.pumpUntil([&] { return conversationOf(s.chat(), "222", 2) != nullptr; }));
  // Index 0 is connection 1, so the view did not move away from the person typing, and the badge
  // went to the sender at index 1.
  EXPECT_EQ(s.server().tabController().state().selected, 0);
  EXPECT_EQ(s.server().clients[1]->unreadChatMessageCount.get(), 1);
  // Not typing: the next message selects its sender's tab.
  typing = false;
  s.cm.chat(2, "again");
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().tabController().state().selected == 1; }));
  // Opening the side page on the tab clears its count.
  if (s.chat().isShowCMSidePage()) QCoro::waitFor(s.chat().toggleCMSidePage());
  // The page is closed here whichever way the check above went, so this toggle surely opens it.
  // Toggling a page that was already open would close it instead.
  QCoro::waitFor(s.chat().toggleCMSidePage());
  EXPECT_EQ(s.server().clients[1]->unreadChatMessageCount.get(), 0);
}

TEST(ChatModelTest, EnterSendsTrimmedTextShiftEnterBreaksTheLineAndBlanksAreNeverSent) {
  CmSession s;
  s.connect({{"id", 1}, {"peer_id", "111"}, {"authorized", true}});
  ASSERT_TRUE(s.listed(1));
  // Makes the conversation exist before the loop, which dereferences it in each case, including
  // those where nothing has been stored yet.
  s.chat().changeCurrentKey(MessageKey{"111", 1});
  struct Case {
    std::string text;
    bool enter, leftShift;
    bool taken;
    size_t stored;  // messages in the conversation afterwards
  };
  // The cases share one chat, so the stored counts add up and the only one that sends comes last.
  // A key that is not taken is left for the input field to handle, as with Shift+Enter; Enter on a
  // blank text is taken and yet stores nothing.
  const Case cases[] = {{"", true, false, true, 0},     {"hi", false, false, false, 0}, {"hi", true, true, false, 0},
                        {"   ", true, false, true, 0}, {"hi", true, false, true, 1}};
  for (const auto& c : cases) {
    s.chat().inputText = c.text;
    EXPECT_EQ(s.chat().onInputKey(c.enter, c.leftShift), c.taken) << c.text;
    EXPECT_EQ(conversationOf(s.chat(), "111", 1)->messages.size(), c.stored) << c.text;
  }
  EXPECT_TRUE(s.chat().inputText.empty());
  s.w.standin().flush();
  EXPECT_EQ(s.w.callsOf("cm_send_chat").size(), 1u);
}

// Receiving is looser than sending: only a truly empty text is dropped, while spaces alone are
// kept. An unlisted connection such as 42 offers no peer id to file the message under, so it is
// logged instead.
TEST(ChatModelTest, AnEmptyMessageIsDroppedOnReceiptAndOneOfAnUnlistedConnectionIsLogged) {
  CmSession s;
  s.connect({{"id", 1}, {"peer_id", "111"}, {"authorized", true}});
  ASSERT_TRUE(s.listed(1));
  QCoro::waitFor(s.chat().receive(1, ""));
  EXPECT_TRUE(s.chat().messages().empty());
  QCoro::waitFor(s.chat().receive(42, "who?"));
  EXPECT_TRUE(s.w.logged("Failed to receive msg, peerId is null"));
  QCoro::waitFor(s.chat().receive(1, "  "));
  ASSERT_EQ(s.chat().messages().size(), 1u);  // blanks are a message when received
}

TEST(ChatModelTest, ResetClientModeEmptiesOnlyTheSessionsOwnConversation) {
  CmSession s;
  s.connect({{"id", 1}, {"peer_id", "111"}, {"authorized", true}});
  ASSERT_TRUE(s.listed(1));
  // One conversation of each mode, so the reset has something to spare as well as something to
  // clear.
  s.chat().insertMessage(MessageKey{"111", 1}, ChatMessage{"cm", ChatUser{"111", "A"}, QDateTime::currentDateTime()});
  s.chat().insertMessage(MessageKey{"999", ChatModel::clientModeID},
                         ChatMessage{"own", ChatUser{"999", "B"}, QDateTime::currentDateTime()});
  s.chat().resetClientMode();
  EXPECT_EQ(conversationOf(s.chat(), "111", 1)->messages.size(), 1u);
  // The entry itself stays after the reset and only its messages go, so the key can still be
  // looked up.
  ASSERT_NE(conversationOf(s.chat(), "999", ChatModel::clientModeID), nullptr);
  EXPECT_TRUE(conversationOf(s.chat(), "999", ChatModel::clientModeID)->messages.empty());
}

// The same event is sent twice with only the mode changed, so the status can differ for no other
// reason.
TEST(ChatModelTest, AnIncomingCallIsShownOnlyInTheConnectionManager) {
  CmSession s;
  s.chat().inConnectionManager = false;
  s.chat().onVoiceCallIncoming();
  EXPECT_EQ(s.chat().voiceCallStatus.get(), VoiceCallStatus::notStarted);
  s.chat().inConnectionManager = true;
  s.chat().onVoiceCallIncoming();
  EXPECT_EQ(s.chat().voiceCallStatus.get(), VoiceCallStatus::incoming);
  s.chat().onVoiceCallClosed();
  EXPECT_EQ(s.chat().voiceCallStatus.get(), VoiceCallStatus::notStarted);
}

}  // namespace
}  // namespace tarnwick::app::models

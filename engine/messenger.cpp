#include "engine/messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <utility>
#include <vector>

namespace tarnwick::engine {

class Messenger::EndImpl final : public BinaryMessenger {
 public:
  EndImpl(Messenger* owner, End end) : owner_(owner), end_(end) {}

  void send(const std::string& channel, const uint8_t* data, size_t size, BinaryReply reply) const override {
    // Sending targets the opposite end, while setMessageHandler below fills this end's own table.
    const End to = end_ == End::Platform ? End::Ui : End::Platform;
    owner_->deliver(to, channel, std::vector<uint8_t>(data, data + size), std::move(reply));
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    auto& handlers = owner_->handlers_[static_cast<int>(end_)];
    if (handler)
      handlers[channel] = std::move(handler);
    else
      handlers.erase(channel);
  }

 private:
  Messenger* owner_;
  End end_;
};

Messenger::Messenger() : context_(std::make_unique<QObject>()) {
  // The order must match the values of End, which also index handlers_.
  ends_[0] = std::make_unique<EndImpl>(this, End::Platform);
  ends_[1] = std::make_unique<EndImpl>(this, End::Ui);
}

Messenger::~Messenger() {
  // This must come first: the queued tasks use `this`, and clearing the context also makes late
  // replies return early.
  context_.reset();  // what is still queued goes unrun
  auto* app = QCoreApplication::instance();
  if (!app) return;
  for (auto& [call, reply] : unanswered_)
    QMetaObject::invokeMethod(app, [reply = std::move(reply)] { reply(nullptr, 0); }, Qt::QueuedConnection);
}

BinaryMessenger& Messenger::platformEnd() { return *ends_[0]; }
BinaryMessenger& Messenger::uiEnd() { return *ends_[1]; }

void Messenger::deliver(End to, const std::string& channel, std::vector<uint8_t> bytes, BinaryReply reply) {
  QPointer<QObject> context = context_.get();
  // The caller's reply stays with the messenger until it has run, so that a messenger that
  // goes first can still answer it.
  const bool wantsReply = static_cast<bool>(reply);
  const std::uint64_t call = ++nextCall_;
  if (wantsReply) unanswered_.emplace(call, std::move(reply));
  QMetaObject::invokeMethod(
      context_.get(),
      [this, context, to, channel, call, wantsReply, bytes = std::move(bytes)]() mutable {
        // Replies travel back through the loop too, and at most once.
        auto answered = std::make_shared<bool>(false);
        BinaryReply postedReply = [this, context, call, wantsReply, answered](const uint8_t* data, size_t size) {
          // The flag is shared by all copies of this reply, so a second call through another copy
          // does nothing. A null context means the messenger has gone and `this` must not be
          // touched.
          if (*answered || !context) return;
          *answered = true;
          if (!wantsReply) return;
          const bool none = data == nullptr;
          // The handler's buffer need not outlive this call, but the reply runs on a later turn.
          std::vector<uint8_t> copy(data, data + (none ? 0 : size));
          // Queued on the messenger's own object: it runs only while the messenger lives.
          QMetaObject::invokeMethod(
              context.data(),
              [this, call, none, copy = std::move(copy)] {
                auto it = unanswered_.find(call);
                if (it == unanswered_.end()) return;
                BinaryReply reply = std::move(it->second);
                // The entry leaves the map before the reply runs, because the reply may send again
                // and change the map.
                unanswered_.erase(it);
                reply(none ? nullptr : copy.data(), copy.size());
              },
              Qt::QueuedConnection);
        };
        auto& handlers = handlers_[static_cast<int>(to)];
        // The lookup happens on delivery, so a handler set after the send but before this turn
        // still gets the message.
        auto it = handlers.find(channel);
        if (it == handlers.end()) {
          postedReply(nullptr, 0);
          return;
        }
        auto handler = it->second;  // the handler may replace itself
        handler(bytes.data(), bytes.size(), std::move(postedReply));
      },
      Qt::QueuedConnection);
}

}  // namespace tarnwick::engine

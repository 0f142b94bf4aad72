#pragma once
// The single book of a legacy account server: downloaded whole with one GET of "/api/ab",
// changed locally and uploaded whole with one POST. The account's personal book: it carries
// password hashes, never passwords. Since every upload replaces the server's whole book, the
// book takes no change and sends no upload before a pull has brought it in full.
#include "app/models/address_books.h"

namespace tarnwick::app {

class LegacyAb final : public BaseAb {
 public:
  explicit LegacyAb(AbHost& host) : BaseAb(host) {}
  std::string name() const override { return kLegacyAbName; }
  bool isPersonal() const override { return true; }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  // Uploads the whole book; whether the server took it.
  QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);

  QCoro::Task<std::optional<std::string>> addPeers(std::vector<AbJson> peers) override;
  QCoro::Task<bool> deletePeers(std::vector<std::string> ids) override;
  QCoro::Task<bool> changeTagForPeers(std::vector<std::string> ids, std::vector<std::string> tags) override;
  QCoro::Task<bool> changeAlias(std::string id, std::string alias) override;
  QCoro::Task<bool> changeNote(std::string, std::string) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(std::string id, std::string hash) override;
  QCoro::Task<bool> changeSharedPassword(std::string, std::string) override { co_return false; }
  QCoro::Task<bool> addTags(std::vector<std::string> names, std::map<std::string, std::int64_t> colors) override;
  QCoro::Task<bool> renameTag(std::string oldName, std::string newName) override;
  QCoro::Task<bool> setTagColor(std::string name, std::int64_t color) override;
  QCoro::Task<bool> deleteTag(std::string name) override;
  QCoro::Task<void> syncFromRecent(std::vector<Peer> recent) override;

  // The book text as it is uploaded.
  std::string serialize();

 private:
  bool holdsServerCopy() const override { return serverCopy_ && !pulling; }
  std::optional<std::string> deserialize(const AbJson& book);
  void colorUncoloredTags(std::map<std::string, std::int64_t>& colors) const;
  void mergePeerFromGroup(Peer& peer) const;

  // The last pull learnt what the server holds: the whole book, or that it holds none.
  bool serverCopy_ = false;
};

// The stored peer takes the incoming hash, user name, host name and platform when they are
// not empty, and the incoming alias only when its own is empty.
void mergeLegacyPeer(Peer& stored, const Peer& incoming);

}  // namespace tarnwick::app

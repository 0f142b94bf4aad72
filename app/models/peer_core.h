#pragma once
// The core calls of the peer lists, the peer tab model and the peer cards, in the mode the
// core runs each one. A window's binding implements this over its CorvexaImpl
// (CorvexaPeerCore, in the window's shell registry under no tag); tests use a fake.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"

namespace tarnwick::app {

class CorvexaImpl;

// Asynchronous calls take their arguments by value: callers often start them without
// waiting, and the call's frame must own what it sends.
class PeerCore {
 public:
  virtual ~PeerCore() = default;

  // The lists the core keeps; each answers later with its list event.
  virtual QCoro::Task<CoreWritten> mainLoadRecentPeers() = 0;
  virtual QCoro::Task<CoreWritten> mainLoadFavPeers() = 0;
  virtual QCoro::Task<CoreWritten> mainLoadLanPeers() = 0;
  virtual QCoro::Task<CoreWritten> mainDiscover() = 0;
  // Answered by "callback_query_onlines".
  virtual QCoro::Task<CoreWritten> queryOnlines(std::vector<std::string> ids) = 0;
  virtual QCoro::Task<CoreResult<std::vector<std::string>>> mainGetFav() = 0;
  virtual QCoro::Task<CoreWritten> mainStoreFav(std::vector<std::string> favs) = 0;
  virtual QCoro::Task<CoreWritten> mainRemovePeer(std::string id) = 0;
  virtual QCoro::Task<CoreWritten> mainRemoveDiscovered(std::string id) = 0;
  virtual QCoro::Task<CoreResult<bool>> mainIsUsingPublicServer() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetLastRemoteId() = 0;

  // Per-peer settings and actions.
  virtual QCoro::Task<CoreResult<std::string>> mainGetPeerOption(std::string id, std::string key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetPeerOption(std::string id, std::string key, std::string value) = 0;
  virtual QCoro::Task<CoreWritten> mainSetPeerAlias(std::string id, std::string alias) = 0;
  virtual QCoro::Task<CoreWritten> mainForgetPassword(std::string id) = 0;
  virtual QCoro::Task<CoreResult<bool>> mainPeerHasPassword(std::string id) = 0;
  virtual QCoro::Task<CoreWritten> mainCreateShortcut(std::string id) = 0;
  virtual QCoro::Task<CoreWritten> mainWol(std::string id) = 0;
  // The id with a relay marker resolved (a changed id means "through the relay").
  virtual QCoro::Task<CoreResult<std::string>> mainHandleRelayId(std::string id) = 0;

  // Options and switches.
  virtual CoreResult<std::string> getLocalUiOption(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> setLocalUiOption(std::string key, std::string value) = 0;
  virtual CoreResult<std::string> mainGetLocalOption(const std::string& key) = 0;
  virtual CoreResult<std::string> mainGetBuildinOption(const std::string& key) = 0;
  virtual CoreResult<bool> mainIsOptionFixed(const std::string& key) = 0;
  virtual CoreResult<std::uint64_t> mainMaxEncryptLen() = 0;
  virtual CoreResult<void> mainSetEnv(const std::string& key, const std::string& value) = 0;
  virtual CoreResult<std::string> mainGetAppNameSync() = 0;
  virtual CoreResult<bool> isDisableAb() = 0;
  virtual CoreResult<bool> isDisableAccount() = 0;
  virtual CoreResult<bool> isDisableGroupPanel() = 0;
};

std::shared_ptr<PeerCore> makeCorvexaPeerCore(CorvexaImpl& impl);

}  // namespace tarnwick::app

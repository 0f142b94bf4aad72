/*
 * Implements PeerCore on the bridge binding: peer lists, favourites, per-peer options and a few
 * switches are forwarded to CorvexaImpl, and the outcome goes through coreResultOf. The class sits
 * in an unnamed namespace, so other code gets it through makeCorvexaPeerCore and sees it as a
 * PeerCore. Its waiting methods are coroutines that suspend until the binding's task is done; the
 * others answer within the call. The object holds nothing but the reference to the binding, so it
 * sets no order of calls of its own.
 */
#include "app/models/peer_core.h"

#include "app/shell/core_result_of.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

namespace {

// The waiting methods take their strings and lists by value, the synchronous ones by reference. A
// coroutine's by-value parameters live in its frame until it ends, so they remain valid while the
// binding works, even if the caller's originals are gone by then.
class CorvexaPeerCore final : public PeerCore {
 public:
  explicit CorvexaPeerCore(CorvexaImpl& impl) : impl_(impl) {}
  QCoro::Task<CoreWritten> mainLoadRecentPeers() override { co_return coreResultOf(co_await impl_.mainLoadRecentPeers()); }
  QCoro::Task<CoreWritten> mainLoadFavPeers() override { co_return coreResultOf(co_await impl_.mainLoadFavPeers()); }
  QCoro::Task<CoreWritten> mainLoadLanPeers() override { co_return coreResultOf(co_await impl_.mainLoadLanPeers()); }
  QCoro::Task<CoreWritten> mainDiscover() override { co_return coreResultOf(co_await impl_.mainDiscover()); }
  QCoro::Task<CoreWritten> queryOnlines(std::vector<std::string> ids) override { co_return coreResultOf(co_await impl_.queryOnlines(ids)); }
  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetFav() override { co_return coreResultOf(co_await impl_.mainGetFav()); }
  QCoro::Task<CoreWritten> mainStoreFav(std::vector<std::string> favs) override { co_return coreResultOf(co_await impl_.mainStoreFav(favs)); }
  QCoro::Task<CoreWritten> mainRemovePeer(std::string id) override { co_return coreResultOf(co_await impl_.mainRemovePeer(id)); }
  QCoro::Task<CoreWritten> mainRemoveDiscovered(std::string id) override { co_return coreResultOf(co_await impl_.mainRemoveDiscovered(id)); }
  QCoro::Task<CoreResult<bool>> mainIsUsingPublicServer() override { co_return coreResultOf(co_await impl_.mainIsUsingPublicServer()); }
  QCoro::Task<CoreResult<std::string>> mainGetLastRemoteId() override { co_return coreResultOf(co_await impl_.mainGetLastRemoteId()); }
  QCoro::Task<CoreResult<std::string>> mainGetPeerOption(std::string id, std::string key) override { co_return coreResultOf(co_await impl_.mainGetPeerOption(id, key)); }
  QCoro::Task<CoreWritten> mainSetPeerOption(std::string id, std::string key, std::string value) override { co_return coreResultOf(co_await impl_.mainSetPeerOption(id, key, value)); }
  QCoro::Task<CoreWritten> mainSetPeerAlias(std::string id, std::string alias) override { co_return coreResultOf(co_await impl_.mainSetPeerAlias(id, alias)); }
  QCoro::Task<CoreWritten> mainForgetPassword(std::string id) override { co_return coreResultOf(co_await impl_.mainForgetPassword(id)); }
  QCoro::Task<CoreResult<bool>> mainPeerHasPassword(std::string id) override { co_return coreResultOf(co_await impl_.mainPeerHasPassword(id)); }
  QCoro::Task<CoreWritten> mainCreateShortcut(std::string id) override { co_return coreResultOf(co_await impl_.mainCreateShortcut(id)); }
  QCoro::Task<CoreWritten> mainWol(std::string id) override { co_return coreResultOf(co_await impl_.mainWol(id)); }
  QCoro::Task<CoreResult<std::string>> mainHandleRelayId(std::string id) override { co_return coreResultOf(co_await impl_.mainHandleRelayId(id)); }
  // Nothing suspends here, so the caller's key need only last for the call.
  CoreResult<std::string> getLocalUiOption(const std::string& key) override { return coreResultOf(impl_.getLocalUiOption(key)); }
  QCoro::Task<CoreWritten> setLocalUiOption(std::string key, std::string value) override { co_return coreResultOf(co_await impl_.setLocalUiOption(key, value)); }
  CoreResult<std::string> mainGetLocalOption(const std::string& key) override { return coreResultOf(impl_.mainGetLocalOption(key)); }
  CoreResult<std::string> mainGetBuildinOption(const std::string& key) override { return coreResultOf(impl_.mainGetBuildinOption(key)); }
  CoreResult<bool> mainIsOptionFixed(const std::string& key) override { return coreResultOf(impl_.mainIsOptionFixed(key)); }
  CoreResult<std::uint64_t> mainMaxEncryptLen() override { return coreResultOf(impl_.mainMaxEncryptLen()); }
  // There is no value to hand back, so the CoreResult<void> tells the caller just whether the call
  // succeeded.
  CoreResult<void> mainSetEnv(const std::string& key, const std::string& value) override { return coreResultOf(impl_.mainSetEnv(key, value)); }
  CoreResult<std::string> mainGetAppNameSync() override { return coreResultOf(impl_.mainGetAppNameSync()); }
  CoreResult<bool> isDisableAb() override { return coreResultOf(impl_.isDisableAb()); }
  CoreResult<bool> isDisableAccount() override { return coreResultOf(impl_.isDisableAccount()); }
  CoreResult<bool> isDisableGroupPanel() override { return coreResultOf(impl_.isDisableGroupPanel()); }

 private:
  // Borrowed, not owned: the shared_ptr from makeCorvexaPeerCore keeps this object alive but not
  // the binding, which has to last as long as calls are made.
  CorvexaImpl& impl_;
};

}  // namespace

// Builds a new object per call; two made from the same impl share that binding and nothing else.
std::shared_ptr<PeerCore> makeCorvexaPeerCore(CorvexaImpl& impl) { return std::make_shared<CorvexaPeerCore>(impl); }

}  // namespace tarnwick::app

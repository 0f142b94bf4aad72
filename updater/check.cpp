#include "updater/check.h"

#include "base/http/http_client.h"

namespace tarnwick::updater {
namespace {

constexpr std::size_t kFeedReadLimit = kMaxMetadataBytes + 1;

}  // namespace

std::expected<CheckResult, std::string> Check(std::string_view product, const Settings& settings, const base::Clock& clock) {
  if (!isProduct(product)) return std::unexpected("invalid product");
  base::http::Request request;
  request.url = settings.serviceOrigin + "/updates/" + std::string(product) + "-windows-amd64.json";
  request.timeout = std::chrono::seconds(15);
  request.connectTimeout = std::chrono::seconds(15);
  // One byte past the limit is enough for the verifier to refuse an oversized document,
  // so the transfer stops there rather than draining an endless body.
  std::string body;
  long status = 0;
  request.onResponseHead = [&status](long s, const base::http::Headers&) {
    status = s;
    return true;
  };
  bool cut = false;
  request.onBodyData = [&body, &cut](const char* data, std::size_t len) {
    body.append(data, std::min(len, kFeedReadLimit - body.size()));
    cut = body.size() == kFeedReadLimit;
    return !cut;
  };
  auto response = base::http::perform(request);
  if (!response && cut) {
    // Stopped by our own limit: the answer is judged by its status as if read whole.
    response = base::http::Response{};
    response->status = status;
  }
  if (!response || (response->status >= 300 && response->status < 400)) return std::unexpected("could not securely check for updates");
  if (response->status == 404) return CheckResult{};
  if (response->status != 200) return std::unexpected("update service unavailable");

  auto manifest = Verify(body, PublicKey(settings.verificationKey),
                         {.product = product, .installedBuild = 0, .now = clock.now(), .serviceOrigin = settings.serviceOrigin});
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->Build <= kInstalledBuild) return CheckResult{};
  return CheckResult{std::move(body), *manifest};
}

}  // namespace tarnwick::updater

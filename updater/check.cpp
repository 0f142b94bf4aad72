#include "updater/check.h"

#include "platform/fs/windows_paths.h"
#include "updater/installed_release.h"


namespace tarnwick::updater {
namespace {

constexpr std::size_t kFeedReadLimit = kMaxMetadataBytes + 1;

}  // namespace

bool isRefusedRedirect(long status, const base::http::Headers& headers) {
  bool redirecting = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (!redirecting) return false;
  for (const auto& [name, value] : headers)
    if (platform::fs::equalsIgnoreCase(name, "location") && !value.empty()) return true;
  return false;
}

base::http::Request updateRequest(const Settings& settings, std::string url, std::chrono::seconds timeout) {
  base::http::Request request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.connectTimeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(15));
  request.httpsOnly = true;
  request.caFile = settings.caFile;
  if (!settings.connectToForTesting.empty()) request.connectTo = {settings.connectToForTesting};
  return request;
}

std::expected<CheckResult, std::string> Check(std::string_view product, const Settings& settings, const base::Clock& clock) {
  if (!isProduct(product)) return std::unexpected("invalid product");
  auto request = updateRequest(settings, settings.serviceOrigin + "/updates/" + std::string(product) + "-windows-amd64.json", std::chrono::seconds(15));
  // One byte past the limit is enough for the verifier to refuse an oversized document,
  // so the transfer stops there rather than draining an endless body.
  std::string body;
  long status = 0;
  bool redirect = false;
  request.onResponseHead = [&](long s, const base::http::Headers& headers) {
    status = s;
    redirect = isRefusedRedirect(s, headers);
    return s == 200;  // any other answer is judged by its status alone, never read
  };
  bool cut = false;
  request.onBodyData = [&body, &cut](const char* data, std::size_t len) {
    body.append(data, std::min(len, kFeedReadLimit - body.size()));
    cut = body.size() == kFeedReadLimit;
    return !cut;
  };
  auto response = base::http::perform(request);
  if (status == 0 || redirect) return std::unexpected("could not securely check for updates");
  if (status == 404) return CheckResult{};
  if (status != 200) return std::unexpected("update service unavailable");
  // A body cut off by the connection is a read failure, told in its own words.
  if (!response && !cut) return std::unexpected(response.error().message);

  auto manifest = Verify(body, PublicKey(settings.verificationKey),
                         {.product = product, .installedBuild = 0, .now = clock.now(), .serviceOrigin = settings.serviceOrigin});
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->Build <= installedRelease(product).build) return CheckResult{};
  return CheckResult{std::move(body), *manifest};
}

}  // namespace tarnwick::updater

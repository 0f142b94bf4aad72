#pragma once
// Launch links (tarnwicktechnician://...) and managed peer strings, with the four sets
// of rules under which the viewer accepts them.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/service/tarnwick_service_settings.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

inline constexpr std::string_view kLaunchScheme = "tarnwicktechnician";

// "/r@<service host>:21216"
std::string tarnwickRendezvousPath(const TarnwickServiceSettings& settings);

// The link of a connect reply, when it passes the connect rules; its normalized text.
std::optional<std::string> checkConnectLink(std::string_view launchUrl, std::string_view expectedPeer, bool files,
                                            const TarnwickServiceSettings& settings);

struct TarnwickTendlineAuthorization {
  std::string target;          // peer digits
  std::string connectionId;
  std::string link;            // normalized text
  std::string authorizedPeer;  // authority, path, "?key=" and the decoded key
};

// The Tendline connect reply ({target, connectionId, launchUrl}) when it passes its rules.
std::optional<TarnwickTendlineAuthorization> checkTendlineReply(const base::Json& reply, const TarnwickServiceSettings& settings);

// {peer, key, password} of a recovery link for the session known as `peerString`.
std::optional<std::map<std::string, std::string>> tarnwickRecoveryAuthority(std::string_view peerString, std::string_view link,
                                                                            const TarnwickServiceSettings& settings);

// The peer digits of a managed peer string, or the empty text.
std::string tarnwickPeerId(std::string_view peerString, const TarnwickServiceSettings& settings);

}  // namespace tarnwick::app

#pragma once
// Tendline on-demand support: the dialog in which the technician enters the customer's
// eight-digit number, asks the service for a session and opens it once the customer
// allowed it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/future.h"
#include "app/service/tarnwick_api.h"

namespace tarnwick::app {

class ShellContext;

namespace tendline_text {
inline constexpr std::string_view kAsking = "Asking the customer for permission…";
inline constexpr std::string_view kWaiting = "Waiting for the customer to click Allow in Tendline.";
inline constexpr std::string_view kApproved = "Approved. Preparing the customer’s screen…";
inline constexpr std::string_view kNotConnected = "Tendline could not connect. Please try again.";
inline constexpr std::string_view kRequestEnded = "The support request ended. Check with your customer and try again.";
}  // namespace tendline_text

inline constexpr std::chrono::seconds kTendlinePoll{2};
// A support request is given up after this long without the customer's answer.
inline constexpr std::chrono::minutes kTendlineRequestLimit{15};

// Eight digits, optionally with one hyphen after the fourth.
bool tendlineNumberValid(std::string_view number);
// What the number field keeps of a typed text: digits and hyphens, at most nine.
bool tendlineNumberAccepted(std::string_view text);

// Shows the dialog; it completes when the dialog closes. `open` hands a launch link to
// the link handler as a Tendline session and answers whether a window opened.
Future<bool> showTarnwickTendline(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<bool(const std::string&)> open);

}  // namespace tarnwick::app

#pragma once
// The installer's phone-setup pages: one pairing request from a small JSON file, the answer
// as a UTF-16 INI file, and the pending pairing's QR code as a BMP picture beside it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/host_control_request.h"

namespace tarnwick::host {

inline constexpr std::string_view kWizardFallbackMessage = "Could not complete this request. Check the connection and invitation, then try again.";

// The BMP file of a QR matrix: 4 × 4 pixels a module and a white quiet zone of 4 modules.
Result<std::string> phoneQRBitmap(const std::vector<std::string>& rows);

// The INI answer: UTF-16 LE with its byte-order mark, "[Setup]" and the six keys.
std::string phoneSetupIni(const base::Json& answer);

using PairingRequest = std::function<Result<base::Json>(const hostControlRequest& request)>;

// Reads the request file, asks `send`, writes the INI answer (and the QR picture beside it).
Result<> phoneSetupWizard(std::string_view requestPath, std::string_view iniPath, const PairingRequest& send);

}  // namespace tarnwick::host

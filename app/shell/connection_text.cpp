/*
 * Picks one of four English phrases as the translation key and appends the stream type in
 * brackets, untranslated.
 */
#include "app/shell/connection_text.h"

#include "app/shell/common.h"
#include "app/shell/shell_context.h"

namespace tarnwick::app {

std::string getConnectionText(ShellContext& ctx, bool secure, bool direct, const std::string& streamType) {
  const char* key = secure ? (direct ? "Direct and encrypted connection" : "Relayed and encrypted connection")
                           : (direct ? "Direct and unencrypted connection" : "Relayed and unencrypted connection");
  auto text = translate(ctx, key);
  // An empty type adds nothing; "Relay" adds " (TCP)", and "UDP" would add " (UDP)".
  if (!streamType.empty()) text += " (" + (streamType == "Relay" ? std::string("TCP") : streamType) + ")";
  return text;
}

}  // namespace tarnwick::app

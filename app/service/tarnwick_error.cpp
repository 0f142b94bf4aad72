/*
 * Builds the password recovery failure sentence around the service host it is given.
 */
#include "app/service/tarnwick_error.h"

namespace tarnwick::app {

// The host is inserted unchecked, so an empty one leaves a gap after "Visit".
std::string passwordRecoveryUnavailableText(std::string_view serviceHost) {
  return "Could not open password recovery. Visit " + std::string(serviceHost) + " and choose Forgot Password.";
}

}  // namespace tarnwick::app

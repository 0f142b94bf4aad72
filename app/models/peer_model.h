#pragma once
// A list of peers of the home page (recent, favourite, discovered), loaded by an app-wide event.
#include <string>
#include <vector>

namespace tarnwick::app::models {

class Peers {
 public:
  Peers(std::string loadEvent, std::string handlerName)
      : loadEvent(std::move(loadEvent)), handlerName(std::move(handlerName)) {}

  const std::string loadEvent;
  const std::string handlerName;
};

}  // namespace tarnwick::app::models

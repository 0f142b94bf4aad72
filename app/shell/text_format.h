#pragma once
// Text forms of sizes, durations and names as the pages show them.
#include <chrono>
#include <string>

namespace tarnwick::app {

// Two decimals and a unit: B, KB, MB or GB.
std::string readableFileSize(double size);
// Blanks become no-break spaces so names do not wrap.
std::string nonBreaking(const std::string& text);
// First character upper-cased (UTF-8 aware).
std::string toCapitalized(const std::string& text);
// Hours, minutes and seconds, each at least two digits: 01:02:05, 100:00:00.
std::string formatDurationToTime(std::chrono::seconds duration);

}  // namespace tarnwick::app

// The upload capability the web service hands the agent: the address the archive is sent to
// and the headers it asks for. An address accepted once is accepted again as written out,
// and names a host of the upload suffix; a header is one of the allowed ones or none. The
// first line is the address; each further line a "name: value" header.
#include <string>

#include "base/strings/ascii.h"
#include "fuzz/fuzz_input.h"
#include "host/dunmere/upload/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  static const auto options = [] {
    tarnwick::dunmere::UploadOptions o;
    o.hostSuffix = ".objects.example.test";
    o.bucketPrefix = "tarnwick-";
    return o;
  }();
  const std::string address(in.until('\n'));
  if (auto destination = tarnwick::dunmere::parseDestination(address, options)) {
    tarnwick::fuzz::check(tarnwick::base::asciiLower(destination->url).starts_with("https://tarnwick-"), "an upload goes over https to a bucket host");
    auto again = tarnwick::dunmere::parseDestination(destination->url, options);
    tarnwick::fuzz::check(again && again->url == destination->url && again->path == destination->path,
                          "an accepted address is accepted again as written out");
  }
  while (!in.rest().empty()) {
    const auto line = in.until('\n');
    const auto colon = line.find(':');
    const auto name = line.substr(0, colon);
    if (auto canonical = tarnwick::dunmere::canonicalHeader(name))
      tarnwick::fuzz::check(tarnwick::base::asciiEqualsIgnoreCase(*canonical, name), "a header keeps its name");
    if (colon != std::string_view::npos) (void)tarnwick::dunmere::plainHeaderValue(line.substr(colon + 1));
  }
  return 0;
}

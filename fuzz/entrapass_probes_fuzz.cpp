// What the agent reads from the EntraPass installation it inspects: the serial values of
// the registry (any value kind, any bytes), the serial lines a probe prints, and the signer
// subject of its program as PowerShell reports it. The first byte picks the reader.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/dunmere_entrapass.h"
#include "host/dunmere_powershell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto which = in.byte();
  switch (which % 3) {
    case 0: {
      const std::uint32_t kind = in.byte();
      (void)tarnwick::host::decodeDunmereSerialValue(kind, in.rest());
      break;
    }
    case 1: {
      std::vector<std::string> lines;
      while (!in.rest().empty()) lines.emplace_back(in.until('\n'));
      const auto serials = tarnwick::host::normalizeDunmereSerials(lines);
      // What the agent reports reads back as itself: no blank, repeated or overlong value.
      tarnwick::fuzz::check(tarnwick::host::normalizeDunmereSerials(serials) == serials, "serial values are kept in one form");
      break;
    }
    default: {
      const auto subject = in.until('\n');
      (void)tarnwick::host::dunmereAcceptedSigner(subject, in.rest());
      break;
    }
  }
  return 0;
}

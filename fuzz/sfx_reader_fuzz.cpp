// The self-extracting backup reader on hostile files: it never reads outside the file,
// the quick probe stays within its byte budget, and a thorough pass agrees with it.
#include <algorithm>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "host/dunmere/examine/sfx_reader.h"

namespace tarnwick {

namespace {

// Serves the file from memory and checks every read against its bounds, so a stray offset is
// caught at the request itself.
class BytesSource : public dunmere::PositionalSource {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  platform::fs::ReadOutcome ReadAt(std::span<char> buffer, std::int64_t offset) override {
    // The sign is tested first because a cast of -1 plus a one-byte buffer would wrap to 0 and
    // pass. A read may end exactly at the file's end.
    fuzz::check(offset >= 0 && static_cast<std::uint64_t>(offset) + buffer.size() <= bytes_.size(), "reads stay inside the file");
    std::copy_n(bytes_.data() + offset, buffer.size(), buffer.data());
    read += buffer.size();
    return {buffer.size(), std::nullopt};
  }
  // Total bytes handed out; a range read twice counts twice.
  std::uint64_t read = 0;

 private:
  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const platform::fs::Context ctx;
  BytesSource quick(bytes);
  auto probe = dunmere::ReadSelfExtractingMetadata(ctx, &quick, size, false);
  // Holds for refused files too, since the probe's result is not consulted.
  fuzz::check(quick.read <= dunmere::sfxQuickBytes, "the probe keeps to its budget");
  BytesSource thorough(bytes);
  auto full = dunmere::ReadSelfExtractingMetadata(ctx, &thorough, size, true);
  if (full) {
    // One direction only: the probe may accept a file that the thorough pass refuses. The
    // comparison below reads the probe's result and relies on this.
    fuzz::check(probe.has_value(), "what validates also probes");
    fuzz::check(full->StructurallyValidated, "a thorough pass validates");
    fuzz::check(full->FileCount == probe->FileCount && full->TrailerOffset == probe->TrailerOffset, "both passes agree");
    fuzz::check(full->TableOffset <= full->TrailerOffset && full->TrailerOffset <= size, "the regions lie in the file");
  }
  return 0;
}

}  // namespace tarnwick

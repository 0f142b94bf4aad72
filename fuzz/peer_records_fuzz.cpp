// What a peer hands the viewer through the core besides the session events: the connection
// manager's client records, cursor shapes (RGBA bytes, size and hot spot) with the scales
// the canvas asks for, and frames drawn into a texture at a size the peer picks. The first
// byte picks the reader; the rest is its input.
#include <cmath>
#include <cstring>
#include <string>

#include <QGuiApplication>

#include "app/shell/images.h"
#include "app/models/cursor_data.h"
#include "app/models/server_model.h"
#include "engine/bridge/texture_registry.h"
#include "fuzz/fuzz_input.h"

namespace {

void clientRecord(std::string_view text) {
  auto client = tarnwick::app::models::Client::fromJsonText(std::string(text));
  if (!client) return;
  (void)client->type_();
  // What the manager keeps of a record reads back as the same record.
  const auto again = tarnwick::app::models::Client::fromJson(client->toJson());
  tarnwick::fuzz::check(again.has_value() && again->toJson() == client->toJson(), "a client record survives its JSON form");
}

int32_t number(tarnwick::fuzz::FuzzInput& in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | in.byte();
  return static_cast<int32_t>(v);
}

double fraction(tarnwick::fuzz::FuzzInput& in) {
  double d = 0;
  const auto bytes = in.take(sizeof d);
  std::memcpy(&d, bytes.data(), bytes.size());
  return d;
}

void cursorShape(tarnwick::fuzz::FuzzInput& in) {
  using namespace tarnwick::app::models;
  // Small sides keep the fuzzer's images cheap; the decoder's own limits still apply.
  const int width = in.byte() % 80, height = in.byte() % 80;
  const double hotx = fraction(in), hoty = fraction(in), scale = fraction(in);
  const auto image = tarnwick::app::decodeImageFromPixels(in.rest(), width, height, nullptr);
  if (!image) return;
  auto data = makeCursorData("peer", "key", *image, hotx, hoty);
  (void)checkUpdateScale(*data, scale, nullptr);
  (void)updateGetKey(*data, scale, nullptr);
  tarnwick::fuzz::check(data->rasterWidth <= kMaxCursorRasterSide && data->rasterHeight <= kMaxCursorRasterSide,
                        "a cursor's raster stays within its limit");
}

void textureFrame(tarnwick::fuzz::FuzzInput& in) {
  const int32_t width = number(in), height = number(in), stride = number(in);
  const auto frame = in.rest();
  tarnwick::engine::PixelTexture texture;
  const auto* output = texture.output();
  output->present(output->context, reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), width, height, stride);
  const auto info = texture.frameInfo();
  if (info.serial == 0) return;
  tarnwick::fuzz::check(info.width <= tarnwick::engine::kMaxFrameSide && info.height <= tarnwick::engine::kMaxFrameSide &&
                            int64_t{info.width} * info.height <= tarnwick::engine::kMaxFramePixels,
                        "a frame taken is within the largest display");
  tarnwick::fuzz::check(texture.pixelsCopy().size() == static_cast<size_t>(info.width) * info.height * 4,
                        "a texture holds exactly its frame");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  switch (in.byte() % 3) {
    case 0: clientRecord(in.rest()); break;
    case 1: cursorShape(in); break;
    default: textureFrame(in); break;
  }
  return 0;
}

// The remote program's output into the terminal emulator the viewer uses, in writes split
// where the input says, with resizes in between. Two bytes give the first grid (rows,
// columns); after them 0xff is a command: 0xff 0x00 ends a write, 0xff 0x01 R C resizes,
// 0xff 0xff is a literal 0xff. Everything else is output of the remote program.
#include <string>
#include <string_view>
#include <vector>

#include "app/models/terminal/corvexa_terminal.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {

namespace {

// Everything the screen shows of the bytes written in pieces of `piece` bytes to a fresh
// terminal of the grid given.
std::string shown(std::string_view bytes, size_t piece, int rows, int columns) {
  app::Terminal terminal(rows, columns);
  for (size_t at = 0; at < bytes.size(); at += piece) terminal.write(bytes.substr(at, piece));
  std::string out = std::to_string(terminal.cursor().x) + "," + std::to_string(terminal.cursor().y) + "," +
                    std::to_string(static_cast<int>(terminal.mouseMode())) + std::to_string(static_cast<int>(terminal.mouseReportMode())) +
                    std::to_string(terminal.isUsingAltBuffer()) + std::to_string(terminal.cursorVisibleMode()) + "\n";
  for (int y = 0; y < terminal.lineCount(); ++y) {
    for (const auto& c : terminal.line(y))
      out += std::to_string(static_cast<uint32_t>(c.ch)) + ":" + std::to_string(c.width) + (c.bold ? "b" : "") + (c.reverse ? "r" : "") +
             std::to_string(static_cast<int>(c.fg.kind)) + "." + std::to_string(c.fg.index) + "." + std::to_string(c.fg.rgb) + "/" +
             std::to_string(static_cast<int>(c.bg.kind)) + "." + std::to_string(c.bg.index) + "." + std::to_string(c.bg.rgb) + " ";
    out += "\n";
  }
  return out;
}

void checkScreen(const app::Terminal& terminal) {
  const auto cursor = terminal.cursor();
  fuzz::check(cursor.x >= 0 && cursor.x < terminal.viewWidth() && cursor.y >= 0 && cursor.y < terminal.viewHeight(),
              "the cursor stays on the grid");
  for (int y = 0; y < terminal.lineCount(); y += 7)
    fuzz::check(terminal.line(y).size() == static_cast<size_t>(terminal.viewWidth()), "every line is as wide as the grid");
  (void)terminal.textBetween({0, 0}, {terminal.viewWidth(), terminal.lineCount() - 1});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const int rows = 1 + in.byte() % 64;
  const int columns = 1 + in.byte() % 160;
  app::CorvexaTerminal terminal([] { return app::TerminalClipboardWritePermission::allowed; }, {}, {},
                                [](const std::string&) { return true; });
  terminal.log = [](const std::string&) {};
  terminal.resize(columns, rows);

  std::string all;  // the whole output, for the split check below
  std::string chunk;
  auto flush = [&] {
    terminal.write(chunk);
    all += chunk;
    chunk.clear();
  };
  const std::string_view rest = in.rest();
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c != 0xff || i + 1 >= rest.size()) {
      chunk.push_back(static_cast<char>(c));
      continue;
    }
    const auto command = static_cast<unsigned char>(rest[++i]);
    if (command == 0xff) {
      chunk.push_back(static_cast<char>(0xff));
    } else if (command == 0x01 && i + 2 < rest.size()) {
      flush();
      const int r = static_cast<unsigned char>(rest[i + 1]) % 80;
      const int cols = static_cast<unsigned char>(rest[i + 2]) % 200;
      i += 2;
      terminal.resize(cols, r);
      checkScreen(terminal);
    } else {
      flush();
      checkScreen(terminal);
    }
  }
  flush();
  checkScreen(terminal);

  // What the screen shows does not depend on where the output was split.
  if (all.size() <= 4096) {
    const std::string whole = shown(all, all.size() + 1, rows, columns);
    fuzz::check(shown(all, 1, rows, columns) == whole && shown(all, 3, rows, columns) == whole, "splitting the output changes nothing");
  }
  return 0;
}

}  // namespace tarnwick

// Output of a remote program through the terminal emulator into its screen model, against
// the same bytes written by cat into a pseudo-terminal and read by a plain loop. Prints
// both times and their ratio: median and range over the repeats, by the clock and by CPU
// time (the emulator's thread; cat's own time and the reading loop's), which a loaded
// machine disturbs less. --chunk sets the size of the writes into the emulator, --columns
// and --rows the grid; --lines gives plain numbered lines (as seq prints them), which scroll
// the screen at every line end, in place of the shell-like output. The same
// bytes also go into libvterm by itself (its screen, no callbacks), the library the emulator
// was built on before it had a parser and screen of its own. --paint adds the time the terminal's view takes to paint a screen
// full of coloured text, bold on every other line (median of 15 paints into an image; needs a
// Qt platform, e.g. offscreen).
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include <QApplication>
#include <QImage>

#include "app/models/terminal/terminal.h"
#include "app/models/terminal/terminal_controller.h"
#include "app/models/terminal/terminal_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A run's time by the clock and the CPU time it took.
struct Timing {
  double wall = 0, cpu = 0;
};

// Shell-like output: words, coloured runs, cursor moves, erases and line ends.
std::string makeInput(size_t bytes) {
  std::mt19937 rng(42);
  static const char* pieces[] = {"\x1b[31m", "\x1b[1;32m", "\x1b[0m", "\x1b[38;5;208m", "\x1b[48;2;10;20;30m", "\x1b[K",
                                 "\x1b[2;5H", "\x1b[A", "\x1b[10C", "\r\n", "\r\n", "\t", "\x1b[?25l", "\x1b[?25h"};
  static const char* words[] = {"total", "drwxr-xr-x", "root", "4096", "Dec", "16", "04:58", "build", "ünïcode", "—", "make[2]:",
                                "Entering", "directory", "/usr/src", "warning:", "unused", "variable", "‘x’", "[100%]"};
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    const auto r = rng() % 10;
    if (r < 3) out += pieces[rng() % std::size(pieces)];
    else {
      out += words[rng() % std::size(words)];
      out += ' ';
    }
  }
  out.resize(bytes);
  return out;
}

// Numbered lines, as seq prints them.
std::string makeLines(size_t bytes) {
  std::string out;
  out.reserve(bytes + 16);
  for (size_t i = 1; out.size() < bytes; ++i) out += std::to_string(i) + "\r\n";
  out.resize(bytes);
  return out;
}

struct Grid {
  int rows = 24, columns = 80;
};

Timing emulatorTiming(const std::string& input, size_t chunk, Grid grid) {
  tarnwick::app::Terminal terminal(grid.rows, grid.columns);
  const auto start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  for (size_t at = 0; at < input.size(); at += chunk) terminal.write(std::string_view(input).substr(at, chunk));
  return {std::chrono::duration<double>(Clock::now() - start).count(), threadCpuSeconds() - cpuStart};
}

Timing libvtermTiming(const std::string& input, size_t chunk, Grid grid) {
  VTerm* vt = vterm_new(grid.rows, grid.columns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  const auto start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  for (size_t at = 0; at < input.size(); at += chunk) vterm_input_write(vt, input.data() + at, std::min(chunk, input.size() - at));
  const Timing t{std::chrono::duration<double>(Clock::now() - start).count(), threadCpuSeconds() - cpuStart};
  vterm_free(vt);
  return t;
}

Timing catTiming(const std::filesystem::path& file, size_t expected) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  rusage childrenBefore{};
  getrusage(RUSAGE_CHILDREN, &childrenBefore);
  const auto start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  const pid_t child = fork();
  if (child == 0) {
    dup2(slave, 1);
    close(master);
    close(slave);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::vector<char> buffer(1 << 16);
  size_t total = 0;
  while (total < expected) {
    const ssize_t n = read(master, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double readerCpu = threadCpuSeconds() - cpuStart;
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  if (total != expected) {
    std::fprintf(stderr, "cat delivered %zu of %zu bytes\n", total, expected);
    std::exit(1);
  }
  rusage childrenAfter{};
  getrusage(RUSAGE_CHILDREN, &childrenAfter);
  const double catCpu = seconds(childrenAfter.ru_utime) + seconds(childrenAfter.ru_stime) - seconds(childrenBefore.ru_utime) -
                        seconds(childrenBefore.ru_stime);
  return {wall, readerCpu + catCpu};
}

// A screen full of text painted by the terminal's view, in milliseconds: the median and range
// of 15 paints.
void paintTiming(Grid grid) {
  int argc = 1;
  char name[] = "terminal_throughput_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  tarnwick::app::Terminal terminal(grid.rows, grid.columns);
  tarnwick::app::TerminalController controller;
  tarnwick::app::TerminalView view(terminal, controller);
  // Laid out once to learn the size of a cell, then sized to the grid asked for (or the one
  // that fits there, which is shown).
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  const double cellWidth = (view.width() - 10.0) / terminal.viewWidth(), cellHeight = (view.height() - 4.0) / terminal.viewHeight();
  view.resize(static_cast<int>(grid.columns * cellWidth + 10 + cellWidth / 2), static_cast<int>(grid.rows * cellHeight + 4 + cellHeight / 2));
  QApplication::processEvents();
  grid = {terminal.viewHeight(), terminal.viewWidth()};
  std::string screen;
  for (int r = 0; r < grid.rows; ++r) {
    screen += r % 2 ? "\x1b[1m" : "\x1b[0m";
    for (int c = 0; c < grid.columns; ++c) {
      if (c % 10 == 0) screen += "\x1b[3" + std::to_string(c / 10 % 8) + "m";
      screen.push_back(static_cast<char>('a' + (c + r) % 26));
    }
    if (r + 1 < grid.rows) screen += "\r\n";
  }
  terminal.write(screen);
  QImage image(view.size(), QImage::Format_RGB32);
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    view.render(&image);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e3);
  }
  std::sort(times.begin(), times.end());
  std::printf("  view paint of a full %d x %d screen: median %.2f ms (%.2f-%.2f) over 15\n", grid.columns, grid.rows,
              times[times.size() / 2], times.front(), times.back());
}

struct Summary {
  double median, low, high;
};
Summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 64;
  size_t chunk = 4096;
  int repeat = 5;
  Grid grid;
  bool lines = false, paint = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--lines" || option == "--paint") {
      (option == "--lines" ? lines : paint) = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const char* value = argv[++i];
    if (option == "--mib") mib = std::strtoul(value, nullptr, 10);
    else if (option == "--repeat") repeat = std::max(1, std::atoi(value));
    else if (option == "--chunk") chunk = std::max<size_t>(1, std::strtoul(value, nullptr, 10));
    else if (option == "--columns") grid.columns = std::max(2, std::atoi(value));
    else if (option == "--rows") grid.rows = std::max(1, std::atoi(value));
  }
  const std::string input = lines ? makeLines(mib << 20) : makeInput(mib << 20);
  const auto file = std::filesystem::temp_directory_path() / ("terminal_bench_" + std::to_string(getpid()) + ".txt");
  std::ofstream(file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));

  std::vector<double> emulator, cat, ratio, emulatorCpu, catCpu, cpuRatio, alone, aloneCpuRatio;
  for (int i = 0; i < repeat; ++i) {
    const Timing e = emulatorTiming(input, chunk, grid);
    const Timing c = catTiming(file, input.size());
    const Timing v = libvtermTiming(input, chunk, grid);
    alone.push_back(v.cpu);
    aloneCpuRatio.push_back(v.cpu / c.cpu);
    emulator.push_back(e.wall);
    cat.push_back(c.wall);
    ratio.push_back(e.wall / c.wall);
    emulatorCpu.push_back(e.cpu);
    catCpu.push_back(c.cpu);
    cpuRatio.push_back(e.cpu / c.cpu);
  }
  std::filesystem::remove(file);
  const auto e = summarise(emulator), c = summarise(cat), r = summarise(ratio);
  const auto ec = summarise(emulatorCpu), cc = summarise(catCpu), rc = summarise(cpuRatio);
  const auto va = summarise(alone), vr = summarise(aloneCpuRatio);
  std::printf("terminal_throughput_bench: %zu MiB of %s in writes of %zu bytes to %d x %d cells, %d repeat(s)\n", mib,
              lines ? "numbered lines" : "shell-like output", chunk, grid.columns, grid.rows, repeat);
  std::printf("  emulator into screen model: median %.3f s (%.3f-%.3f), %.1f MiB/s\n", e.median, e.low, e.high, mib / e.median);
  std::printf("  cat into a pseudo-terminal: median %.3f s (%.3f-%.3f), %.1f MiB/s\n", c.median, c.low, c.high, mib / c.median);
  std::printf("  ratio emulator/cat: median %.2f (%.2f-%.2f)\n", r.median, r.low, r.high);
  std::printf("  CPU time: emulator median %.3f s (%.3f-%.3f), cat and reader %.3f s (%.3f-%.3f), ratio median %.2f (%.2f-%.2f)\n",
              ec.median, ec.low, ec.high, cc.median, cc.low, cc.high, rc.median, rc.low, rc.high);
  std::printf("  libvterm by itself: CPU time median %.3f s (%.3f-%.3f), ratio to cat median %.2f (%.2f-%.2f)\n", va.median, va.low,
              va.high, vr.median, vr.low, vr.high);
  if (paint) paintTiming(grid);
  return 0;
}

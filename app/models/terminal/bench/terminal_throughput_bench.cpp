// Output of a remote program through the terminal emulator into its screen model, against
// the same bytes written by cat into a pseudo-terminal and read by a plain loop. Prints
// both times and their ratio: median and range over the repeats.
#include <fcntl.h>
#include <pty.h>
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
#include <vector>

#include "app/models/terminal/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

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

double emulatorSeconds(const std::string& input) {
  tarnwick::app::Terminal terminal(24, 80);
  const auto start = Clock::now();
  constexpr size_t kChunk = 4096;
  for (size_t at = 0; at < input.size(); at += kChunk) terminal.write(std::string_view(input).substr(at, kChunk));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double catSeconds(const std::filesystem::path& file, size_t expected) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  const auto start = Clock::now();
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
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  if (total != expected) {
    std::fprintf(stderr, "cat delivered %zu of %zu bytes\n", total, expected);
    std::exit(1);
  }
  return seconds;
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
  int repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string input = makeInput(mib << 20);
  const auto file = std::filesystem::temp_directory_path() / ("terminal_bench_" + std::to_string(getpid()) + ".txt");
  std::ofstream(file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));

  std::vector<double> emulator, cat, ratio;
  for (int i = 0; i < repeat; ++i) {
    emulator.push_back(emulatorSeconds(input));
    cat.push_back(catSeconds(file, input.size()));
    ratio.push_back(emulator.back() / cat.back());
  }
  std::filesystem::remove(file);
  const auto e = summarise(emulator), c = summarise(cat), r = summarise(ratio);
  std::printf("terminal_throughput_bench: %zu MiB, %d repeat(s)\n", mib, repeat);
  std::printf("  emulator into screen model: median %.3f s (%.3f-%.3f), %.1f MiB/s\n", e.median, e.low, e.high, mib / e.median);
  std::printf("  cat into a pseudo-terminal: median %.3f s (%.3f-%.3f), %.1f MiB/s\n", c.median, c.low, c.high, mib / c.median);
  std::printf("  ratio emulator/cat: median %.2f (%.2f-%.2f)\n", r.median, r.low, r.high);
  return 0;
}

// One search keystroke on a fleet of 10,000 computers: the page's filter, the table's
// sort and the update of the rows in view, against one 16 ms frame and against a plain
// std::copy_if and std::sort of the same rows in the same run. Five repeats; prints the
// median and the range of each and their ratio. It measures; it asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "app/pages/technician/tarnwick_computer_list.h"
#include "app/pages/technician/tarnwick_fleet.h"

namespace {

using tarnwick::app::TarnwickComputerList;
using tarnwick::app::TarnwickFleetFilter;
using tarnwick::app::TarnwickPresence;
using tarnwick::app::TarnwickSortKey;
using tarnwick::app::TarnwickStatus;
using Json = tarnwick::base::Json;
using Clock = std::chrono::steady_clock;

// Builds the same rows on every run, with nothing random in them, so timings from separate runs
// can be compared.
std::vector<Json> fleet(int n) {
  std::vector<Json> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    Json r = Json::object();
    r["id"] = "7d1e4b90-2c3a-4f6e-8b1d-" + std::to_string(100000000000 + i);
    r["corvexaId"] = std::to_string(412000100 + i);
    // 7919 shares no factor with 10,000, so each site number from 0 to 9999 comes up exactly once
    // but out of order: row 1 gets 7919 and row 2 gets 15838 % 10000 = 5838. The sort therefore
    // has real work to do.
    r["siteName"] = "Site " + std::to_string((i * 7919) % n);
    r["pcName"] = "PC-" + std::to_string(i);
    r["groupName"] = i % 4 == 0 ? "Front Office" : i % 4 == 1 ? "Warehouse" : i % 4 == 2 ? "Lab" : "Remote Sites";
    r["groups"] = Json::array({Json{{"id", "g" + std::to_string(i % 4)}}});
    r["revoked"] = 0;
    // Two rows in three get a time later than the server time of 1,000,000 that main reports;
    // every third row gets zero.
    r["onlineUntil"] = i % 3 ? 2'000'000 : 0;
    r["platform"] = "windows";
    r["enrolledAt"] = i;
    out.push_back(std::move(r));
  }
  return out;
}

struct Stats {
  double median, low, high;
};

// Takes a copy, so sorting leaves the caller's samples in order. It needs at least one sample;
// with five, index 2 is the true median, while an even count would give the upper of the two
// middle values.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
  // hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication is constructed, since Qt picks its platform plugin there;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::vector<Json> devices = fleet(10'000);
  // The clock stays at zero, so presence sees the same time in every repeat.
  std::int64_t now = 0;
  TarnwickPresence presence([&now] { return now; }, [] { return std::int64_t(1'000'000); });
  presence.received(Json{{"serverTime", 1'000'000}});
  TarnwickComputerList list;
  list.resize(1100, 700);
  // Picks the site name as the table's sort key, the same key the plain sort uses.
  list.clickHeading(TarnwickSortKey::siteName);

  std::vector<double> page, peer;
  std::size_t shownPage = 0, shownPeer = 0;
  for (int repeat = 0; repeat < 5; ++repeat) {
    TarnwickFleetFilter filter;
    // In the plain search this matches the site numbers that begin with 1: 1 + 10 + 100 + 1000 =
    // 1111 rows. "Remote Sites" does not match, as an s follows "site" there.
    filter.search = "site 1";  // the keystroke's text
    auto start = Clock::now();
    auto shown = tarnwick::app::filterComputers(devices, filter, presence);
    TarnwickComputerList::Inputs inputs;
    inputs.computers = shown;
    // The captured reference holds for as long as list exists, because presence is declared
    // earlier and so destroyed later.
    inputs.statusOf = [&presence](const Json& r) { return presence.status(r); };
    list.update(std::move(inputs));
    page.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Read after the sample is taken, so counting the rows is not part of the time.
    shownPage = list.ordered().size();

    start = Clock::now();
    // Both steps work on pointers, so no Json row is copied; gathering the pointers is inside the
    // timed span.
    std::vector<const Json*> plain;
    plain.reserve(devices.size());
    for (const auto& r : devices) plain.push_back(&r);
    std::vector<const Json*> matched;
    std::copy_if(plain.begin(), plain.end(), std::back_inserter(matched), [](const Json* r) {
      return lower((*r)["pcName"].get<std::string>() + " " + (*r)["siteName"].get<std::string>() + " " +
                   (*r)["groupName"].get<std::string>())
                 .find("site 1") != std::string::npos;
    });
    // Compares as text and without copying, so "Site 1000" comes before "Site 101".
    std::sort(matched.begin(), matched.end(), [](const Json* a, const Json* b) {
      return (*a)["siteName"].get_ref<const std::string&>() < (*b)["siteName"].get_ref<const std::string&>();
    });
    peer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    shownPeer = matched.size();
  }
  const Stats p = stats(page), q = stats(peer);
  std::printf("console keystroke, 10000 computers, %zu shown, %d row widgets: median %.2f ms (range %.2f-%.2f) against a 16 ms frame\n",
              shownPage, list.rowWidgetCount(), p.median, p.low, p.high);
  std::printf("plain copy_if + sort of the same rows, %zu shown: median %.2f ms (range %.2f-%.2f)\n", shownPeer, q.median, q.low,
              q.high);
  // A page median of 8 ms would print as 50% of the frame budget.
  std::printf("ratio console / plain: %.2f (target 3 or less); frame budget used: %.0f%%\n", p.median / q.median,
              100.0 * p.median / 16.0);
  return 0;
}

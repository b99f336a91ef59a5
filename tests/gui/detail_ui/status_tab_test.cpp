// The Status tab's texts: the state line, the grid's rows, the bar's fraction,
// the connections table and the split beside the bar.
#include <gtest/gtest.h>

#include "detail_fixture.h"
#include "gui/detail_ui/status_tab.h"

namespace kvd::ui::test {
namespace {

using store::ItemStatus;

struct StatusTab : CoreFixture {
  const Palette& p = current_look().palette;
};

TEST_F(StatusTab, StateLineInItsOrder) {
  // The rows follow the order in which the reasons win: an error beats hashing, and hashing beats
  // the count of active connections (the first row has 3 and still reads as verifying). 50 of 200
  // gives 25%; a total of 0 gives 0% instead of a division by zero.
  const struct {
    const char* what;
    ItemStatus status;
    bool running;
    bool verifying;
    std::uint64_t verified, total, active;
    std::string text;
    Color Palette::*colour;
  } cases[] = {
      {"hashing", ItemStatus::Downloading, true, true, 50, 200, 3, "Verifying  25%", &Palette::accent},
      {"hashing, no total", ItemStatus::Downloading, true, true, 0, 0, 0, "Verifying  0%", &Palette::accent},
      {"error wins over hashing", ItemStatus::Error, true, true, 1, 2, 0, "Error: broken", &Palette::err},
      {"done", ItemStatus::Done, false, false, 0, 0, 0, "Complete", &Palette::ok},
      {"queued", ItemStatus::Queued, false, false, 0, 0, 0, "Queued", &Palette::sub},
      {"stopped", ItemStatus::Stopped, false, false, 0, 0, 0, "Stopped", &Palette::sub},
      {"marked downloading, no job", ItemStatus::Downloading, false, false, 0, 0, 0, "Stopped", &Palette::sub},
      {"receiving", ItemStatus::Downloading, true, false, 0, 0, 2, "Receiving data", &Palette::accent},
      {"connecting", ItemStatus::Downloading, true, false, 0, 0, 0, "Connecting", &Palette::warn},
  };
  for (const auto& c : cases) {
    store::Item row;
    row.status = c.status;
    // Set for all rows, so the cases other than Error also show that a leftover error text is not
    // printed.
    row.error = "broken";
    Progress progress;
    progress.verifying = c.verifying;
    progress.verified = c.verified;
    progress.total = c.total;
    progress.active = c.active;
    // A null progress means that no job runs. The second member is the speed in bytes per second.
    const LiveJob job{c.running ? &progress : nullptr, 0};
    const Fact f = download_state(row, job, p);
    EXPECT_EQ(f.label, "Status") << c.what;
    EXPECT_EQ(f.value, c.text) << c.what;
    // The table holds a pointer to a palette member, so the expected colour is read from the
    // palette in use and not fixed in the test.
    EXPECT_EQ(f.colour, p.*c.colour) << c.what;
  }
}

TEST_F(StatusTab, GridRowsWithAndWithoutASize) {
  store::Item row;
  row.url = "http://127.0.0.1/a.iso";
  row.done = 1536;
  row.status = ItemStatus::Downloading;
  Progress progress;
  progress.active = 1;
  // Flattens the rows to "label=value", so one comparison covers the texts, their number and their
  // order; the colours are checked apart.
  auto values = [&](const std::vector<Fact>& rows) {
    std::vector<std::string> out;
    for (const auto& f : rows) out.push_back(f.label + "=" + f.value);
    return out;
  };

  // 1536 bytes are 1.50 KB. Without a size the rows stay in place: the size reads unknown and the
  // time left is empty, so the later rows keep their index.
  EXPECT_EQ(values(status_grid_rows(row, LiveJob{&progress, 2048}, p)),
            (std::vector<std::string>{"Address=http://127.0.0.1/a.iso", "Status=Receiving data", "Size=unknown",
                                      "Downloaded=1.50 KB", "Speed=2.00 KB/s", "Time left=", "Resume capability=No"}))
      << "no size: no percentage and no time left, even at speed";

  row.size = 3 * 1024 * 1024;
  row.done = 1024 * 1024;
  row.resumable = true;
  progress.renewals = 2;
  progress.repaired = 1;
  // One of three megabytes is 33.33%, and the two that are left take 2 seconds at 1 MB/s. The
  // counters 2 and 1 add a row each at the end.
  auto rows = status_grid_rows(row, LiveJob{&progress, 1024 * 1024}, p);
  EXPECT_EQ(values(rows), (std::vector<std::string>{"Address=http://127.0.0.1/a.iso", "Status=Receiving data",
                                                    "Size=3.00 MB", "Downloaded=1.00 MB  (33.33%)", "Speed=1.00 MB/s",
                                                    "Time left=0:02", "Resume capability=Yes",
                                                    "Renewed slow connections=2", "Corrupt blocks repaired=1"}));
  EXPECT_EQ(rows[6].colour, p.ok);
  EXPECT_EQ(rows[7].colour, p.warn);

  row.done = 4 * 1024 * 1024;  // more than the size: nothing left, not a wrap-around
  // An empty LiveJob drops the two counter rows, although progress still holds 2 and 1, since the
  // rows can reach them through the job alone.
  rows = status_grid_rows(row, LiveJob{}, p);
  EXPECT_EQ(rows.size(), 7u) << "the job's counters go with the job";
  EXPECT_EQ(rows[4].value, "") << "no speed while not running";
  EXPECT_EQ(rows[5].value, "");
}

TEST_F(StatusTab, BarFollowsTheListsEasedValueElseTheExactOne) {
  // In the first case 900 of 1000 would be 0.9, so the expected 0.4 shows that the eased value was
  // taken. Without a size the status decides: Done fills the bar, and a size of 0 must not divide.
  const struct {
    const char* what;
    std::optional<std::uint64_t> size;
    std::uint64_t done;
    ItemStatus status;
    std::optional<float> eased;
    float fraction;
  } cases[] = {
      {"eased by the list", 1000, 900, ItemStatus::Downloading, 0.4f, 0.4f},
      {"never painted: exact", 1000, 250, ItemStatus::Stopped, std::nullopt, 0.25f},
      {"no size, done", std::nullopt, 5, ItemStatus::Done, std::nullopt, 1.0f},
      {"no size, running", std::nullopt, 5, ItemStatus::Downloading, std::nullopt, 0.0f},
      {"size 0", 0, 0, ItemStatus::Stopped, std::nullopt, 0.0f},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    store::Item row = add_row(++id, c.size, c.done, c.status);
    // Entered under the row's own id; the other cases have no entry and so fall back to the exact
    // fraction.
    if (c.eased) app->displayed_progress[id] = *c.eased;
    EXPECT_FLOAT_EQ(shown_fraction(*app, row), c.fraction) << c.what;
  }
}

// A part is its start, its current position, its end and whether it is active. The first row has
// received 1024 - 0 and has 4096 - 1024 = 3072 bytes left, which is 3.00 KB. The last one stands
// 84 bytes past its end: the rest is held at 0 instead of wrapping, and it counts as done even
// while active. The number shown is the index plus one.
TEST_F(StatusTab, ConnectionRows) {
  const struct {
    PartSnapshot part;
    ConnectionRow want;
  } cases[] = {
      {{0, 1024, 4096, true}, {"1", "0 B", "1.00 KB", "3.00 KB", "Receiving data", p.accent}},
      {{4096, 4096, 8192, false}, {"2", "4.00 KB", "0 B", "4.00 KB", "Waiting", p.sub}},
      {{8192, 9216, 9216, false}, {"3", "8.00 KB", "1.00 KB", "0 B", "Done", p.ok}},
      {{8192, 9300, 9216, true}, {"4", "8.00 KB", "1.08 KB", "0 B", "Done", p.ok}},  // past its end
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(connection_row(i, cases[i].part, p), cases[i].want) << i;
}

// The graph takes 36% of the width, up to 240, and a gap of 12 lies between the two: 600 gives
// 216, while 1000 would give 360 and is capped. At width 10 the graph gets 3.6 and the map would
// be negative, so it is held at 0.
TEST(StatusTabLayout, GraphBesideTheMap) {
  for (const auto& [width, map, graph] : std::vector<std::tuple<float, float, float>>{
           {600, 600 - 216 - 12, 216}, {1000, 1000 - 240 - 12, 240}, {10, 0, 3.6f}}) {
    const MapAndGraph s = split_map_and_graph(width);
    EXPECT_FLOAT_EQ(s.graph, graph) << width;
    EXPECT_FLOAT_EQ(s.map, map) << width;
  }
}

}  // namespace
}  // namespace kvd::ui::test

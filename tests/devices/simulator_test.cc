/*
 * Tests the city simulator. The fixture owns one simulator that writes into a store keeping every
 * record. Each test opens a city by name, starts, then calls Tick with chosen tick counts and
 * checks the position, heading turns, speed, course, mode, satellite count or record fields. Open
 * chooses the city, Start places the fix there, and each Tick moves the fix and writes one record.
 * After Close or a failed Open, Start keeps the last position. The final test pumps the thread's
 * message loop so that the simulator's own timer does the ticking.
 */
#include "engine/devices/simulator.h"

#include <poll.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "contract/engine_messages.h"
#include "engine/devices/city_table.h"
#include "engine/protocol/fix_store.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// Keeps every record the simulator writes.
class RecordingStore : public GPSFixStore {
 public:
  // Records are appended, never merged, so tests can read the newest with back() or count them.
  void Write(const GPSFix& f) override { fixes.push_back(f); }
  std::vector<GPSFix> fixes;
};

// Step passed to the simulator; every tick moves the fix exactly this much on each axis.
constexpr int32_t kStep = 10;

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_->SetSink(&store_); }

  // Opens `city` and starts, leaving the fix at the city.
  void StartAt(const char16_t* city) {
    ASSERT_TRUE(sim_->Open(city));
    ASSERT_TRUE(sim_->Start());
  }

  testing::TestHome home_;
  RecordingStore store_;
  // owner_ holds the device through the generic pointer; sim_ is a non-owning downcast for
  // simulator-only calls. owner_ must be declared first because sim_ is initialized from it.
  GPSDevicePtr owner_{new CGPSDevSimulator(kStep)};
  CGPSDevSimulator* sim_ = static_cast<CGPSDevSimulator*>(owner_.get());
};

TEST_F(SimulatorTest, PortsAreTheCities) {
  // Indices 0..133 are cities and 134 is "[In Loco]"; 135, -1 and 1000 are out of range and
  // overwrite "stale" with an empty name.
  EXPECT_EQ(sim_->GetPortCount(), 135);
  const struct {
    int index;
    const char16_t* name;
  } cases[] = {
      {0, u"Aberdeen"},   {7, u"Asunción"}, {64, u"København"},
      {114, u"SãoPaulo"}, {133, u"Zürich"}, {134, u"[In Loco]"},
      {135, u""},         {-1, u""},        {1000, u""},
  };
  for (const auto& c : cases) {
    std::u16string out = u"stale";
    sim_->GetPortName(c.index, &out);
    EXPECT_EQ(out, c.name) << "index " << c.index;
  }
}

TEST_F(SimulatorTest, OpensCitiesByExactName) {
  const struct {
    const char16_t* name;  // null: no name
    bool found;
    int32_t lat, lon;
  } cases[] = {
      {u"Paris", true, 4880000, 233333},
      {u"Zürich", true, 4735000, 851667},
      {u"Nanjing (Nanking)", true, 3205000, 11888333},
      {u"Wellington", true, -4128333, 17478333},
      {u"paris", false, 0, 0},
      {u"Zurich", false, 0, 0},
      {u"Paris ", false, 0, 0},
      {u"", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const auto& c : cases) {
    // A failed open forgets the city chosen before it.
    ASSERT_TRUE(sim_->Open(u"Berlin"));
    EXPECT_EQ(sim_->Open(c.name), c.found);
    const GPSFix before = sim_->fix();
    ASSERT_TRUE(sim_->Start());
    EXPECT_EQ(sim_->fix().lat, c.found ? c.lat : before.lat);
    EXPECT_EQ(sim_->fix().lon, c.found ? c.lon : before.lon);
    sim_->Stop();
  }
}

TEST_F(SimulatorTest, StartWithoutCityKeepsPosition) {
  StartAt(u"Oslo");
  // Moves the fix off Oslo so a kept position can be told apart from a return to the city.
  sim_->Tick(5000);
  const GPSFix moved = sim_->fix();
  sim_->Close();
  ASSERT_TRUE(sim_->Start());
  EXPECT_EQ(sim_->fix().lat, moved.lat);
  EXPECT_EQ(sim_->fix().lon, moved.lon);
}

TEST_F(SimulatorTest, InLocoTakesTheEnginePosition) {
  StartAt(u"[In Loco]");
  EXPECT_EQ(sim_->fix().lat, 0);
  EXPECT_EQ(sim_->fix().lon, 0);
  // Under "[In Loco]" the fix starts at 0,0, and SetInitPosition moves it at once, without a
  // Start.
  sim_->SetInitPosition(5236667, 488333, 0);
  EXPECT_EQ(sim_->fix().lat, 5236667);
  EXPECT_EQ(sim_->fix().lon, 488333);

  // Any real city ignores it.
  StartAt(u"Lima");
  sim_->SetInitPosition(5236667, 488333, 0);
  EXPECT_EQ(sim_->fix().lat, -1200000);
  EXPECT_EQ(sim_->fix().lon, -7703333);
}

TEST_F(SimulatorTest, StopAndStartJumpBackToTheCity) {
  StartAt(u"Tokyo");
  // Fifteen ticks, 20000 to 20098, each moving kStep, take the fix away from Tokyo.
  for (DWORD t = 20000; t < 20100; t += 7) sim_->Tick(t);
  ASSERT_NE(sim_->fix().lat, 3566667);
  sim_->Stop();
  ASSERT_TRUE(sim_->Start());
  EXPECT_EQ(sim_->fix().lat, 3566667);
  EXPECT_EQ(sim_->fix().lon, 13975000);
}

// Each tick moves one step on both axes; the heading turns a quarter,
// (lat, lon) -> (-lon, lat), for every phase ((t / 10) mod 4) passed.
TEST_F(SimulatorTest, TrackTurnsWithThePhase) {
  StartAt(u"Madrid");
  const struct {
    DWORD tick;
    int turns;  // quarter turns since the previous tick
  } ticks[] = {
      {40000, -1},  // first tick: the heading depends on earlier simulations
      {40005, 0},  {40009, 0}, {40010, 1}, {40030, 2}, {40040, 1},
      {40070, 3},  {40070, 0}, {40110, 0}, {40120, 1},
  };
  // Phases: 40040 gives 4004 mod 4 = 0 and 40070 gives 4007 mod 4 = 3, hence three turns;
  // repeating 40070 adds none.
  int32_t dlat = 0, dlon = 0;
  for (const auto& step : ticks) {
    const GPSFix before = sim_->fix();
    sim_->Tick(step.tick);
    const int32_t nlat = sim_->fix().lat - before.lat;
    const int32_t nlon = sim_->fix().lon - before.lon;
    EXPECT_EQ(std::abs(nlat), kStep) << step.tick;
    EXPECT_EQ(std::abs(nlon), kStep) << step.tick;
    // Turns the previous step a quarter per phase passed, e.g. (10, -10) turned once becomes (10,
    // 10).
    for (int i = 0; i < step.turns; ++i) {
      const int32_t lat = dlat;
      dlat = -dlon;
      dlon = lat;
    }
    // turns is -1 only on the first tick, whose heading is unknown, so only its step size is
    // checked.
    if (step.turns >= 0) {
      EXPECT_EQ(nlat, dlat) << step.tick;
      EXPECT_EQ(nlon, dlon) << step.tick;
    }
    dlat = nlat;
    dlon = nlon;
  }
}

TEST_F(SimulatorTest, SpeedCourseAndModeFollowTheTick) {
  StartAt(u"Cairo");
  const struct {
    DWORD tick;
    int32_t speed, course, mode;
  } cases[] = {
      {1000, 0, 280, 0},                      // below 81 in the hundreds: speed stays (0 at first)
      {1081, 37, 1, 1},                       // 81..99: 36 + units digit
      {1099, 45, 19, 3},  {1100, 45, 20, 0},  // kept
      {1180, 45, 100, 0},                     // 80 is not above 80
      {1190, 36, 110, 2}, {4294967295u, 41, 4294967295u % 360, 3},  // the counter's last value
  };
  // In every row, course is tick mod 360 and mode is tick mod 4 (1081 gives 1 and 1). Speed
  // changes only when tick mod 100 is above 80, to 36 plus the units digit (1190 gives 36).
  for (const auto& c : cases) {
    sim_->Tick(c.tick);
    const GPSFix& f = store_.fixes.back();
    EXPECT_EQ(f.velKmh, c.speed) << c.tick;
    EXPECT_EQ(f.course, c.course) << c.tick;
    EXPECT_EQ(f.fixMode, c.mode) << c.tick;
  }
}

TEST_F(SimulatorTest, SatellitesClimbFromThreeToTwelveAndRestart) {
  StartAt(u"Lima");
  std::vector<int32_t> counts;
  // Units digit 4 adds one; other ticks keep the count.
  const DWORD ticks[] = {3000, 3004, 3005, 3014, 3024, 3034, 3044,
                         3054, 3064, 3074, 3084, 3094, 3095, 3104};
  // Starts at 3; 3094 takes the count from 12 back to 3.
  for (DWORD t : ticks) {
    sim_->Tick(t);
    counts.push_back(store_.fixes.back().nrSats);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 3, 3, 4}));
}

TEST_F(SimulatorTest, RecordClaimsEveryFieldAndCarriesTheTime) {
  testing::ScopedClock clock([]() -> int64_t { return 1057077454123; });  // 2003-07-01 16:37:34.123
  StartAt(u"Perth");
  sim_->Tick(777);
  ASSERT_EQ(store_.fixes.size(), 1u);
  const GPSFix& f = store_.fixes[0];
  // All sixteen flag bits are set even though altitude, HDOP and the satellite entries stay zero.
  EXPECT_EQ(f.validFlags, 0xFFFFu);
  EXPECT_EQ(f.active, 1);
  EXPECT_EQ(f.utc.wYear, 2003);
  EXPECT_EQ(f.utc.wHour, 16);
  EXPECT_EQ(f.utc.wMilliseconds, 123);
  EXPECT_EQ(f.altMtr, 0);
  EXPECT_EQ(f.hdop100, 0);
  EXPECT_EQ(f.sat[0].prn, 0);
}

TEST_F(SimulatorTest, ClassConstants) {
  EXPECT_EQ(sim_->GetModelFlags(), MODEL_NO_SAT_VIEW | MODEL_LOGGABLE);
  EXPECT_EQ(sim_->GetIdleCount(), 0);
  EXPECT_EQ(sim_->GetDataWindow(), 0u);
  EXPECT_FALSE(sim_->StartLog(u"\\My Documents\\sim.pgl"));
  EXPECT_EQ(sim_->StopLog(), 0);
  std::u16string out = u"stale";
  sim_->GetPortHint(&out);
  EXPECT_EQ(out, u"");
  sim_->ResolvePortName(u"COM3:", &out);
  EXPECT_EQ(out, u"COM3:");
  StartAt(u"Oslo");
  // With a real city, SetInitPositionMode leaves the Oslo fix where it is.
  sim_->SetInitPositionMode(1, 2, 3);
  EXPECT_EQ(sim_->fix().lat, 5995000);
}

// The running simulator keeps being driven by its timer when the engine
// creates and destroys a throw-away simulator to list the cities.
TEST_F(SimulatorTest, TimerDrivesTheRunningSimulator) {
  StartAt(u"Helsinki");
  // A second simulator is created and destroyed while sim_ runs; destroying it must not stop the
  // running simulator's timer.
  GPSDevicePtr lister(new CGPSDevSimulator(kStep));
  EXPECT_EQ(lister->GetPortCount(), 135);
  lister.reset();

  const DWORD deadline = GetTickCount() + 5000;
  // Pumps this thread's message loop for up to 5 s until a timer tick writes the first record, one
  // step away from Helsinki.
  while (store_.fixes.empty() && GetTickCount() < deadline) {
    pollfd pfd{GetMessageLoopFd(), POLLIN, 0};
    poll(&pfd, 1, 100);
    PumpMessages();
  }
  ASSERT_FALSE(store_.fixes.empty());
  EXPECT_EQ(std::abs(store_.fixes[0].lat - 6016667), kStep);
  EXPECT_EQ(std::abs(store_.fixes[0].lon - 2500000), kStep);
}

}  // namespace
}  // namespace kvgps

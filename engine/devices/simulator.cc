#include "engine/devices/simulator.h"

#include "engine/devices/city_table.h"
#include "engine/protocol/fix_store.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// The heading phase, 0..3, shared by every simulator of the process so that
// a restarted simulation carries on turning where the last one left off.
int g_phase = 0;

constexpr int32_t kFewestSats = 3;
constexpr int32_t kMostSats = 11;  // the count climbs one beyond, then restarts

}  // namespace

CGPSDevSimulator::CGPSDevSimulator(int32_t step) : step_(step) {}

// The timer carries this simulator as its context, so it must not outlive it.
CGPSDevSimulator::~CGPSDevSimulator() { Stop(); }

void CGPSDevSimulator::Destroy() {
  Stop();
  delete this;
}

int CGPSDevSimulator::GetPortCount() { return kCityCount; }

void CGPSDevSimulator::GetPortName(int index, std::u16string* out) {
  if (index >= 0 && index < kCityCount) {
    *out = kCityTable[index].name;
  } else {
    out->clear();
  }
}

void CGPSDevSimulator::ResolvePortName(std::u16string_view name, std::u16string* out) {
  *out = name;
}

void CGPSDevSimulator::GetPortHint(std::u16string* out) { out->clear(); }

bool CGPSDevSimulator::Open(const char16_t* port) {
  Close();
  if (port == nullptr) return false;
  int index = FindCity(port);
  if (index < 0) return false;
  cityIndex_ = index;
  return true;
}

void CGPSDevSimulator::Close() { cityIndex_ = -1; }

void CGPSDevSimulator::SetSink(GPSFixStore* sink) { sink_ = sink; }

bool CGPSDevSimulator::Start() {
  Stop();
  simTimer_ = SetThreadTimer(kTickPeriodMs, &CGPSDevSimulator::OnTimer, this);
  if (cityIndex_ >= 0 && cityIndex_ < kCityCount) {
    fix_.lat = kCityTable[cityIndex_].lat;
    fix_.lon = kCityTable[cityIndex_].lon;
  }
  return simTimer_ != 0;
}

void CGPSDevSimulator::Stop() {
  if (simTimer_ != 0) {
    KillTimer(0, simTimer_);
    simTimer_ = 0;
  }
}

void CGPSDevSimulator::SetInitPosition(int lat, int lon, int /*seconds*/) {
  if (cityIndex_ != kInLocoIndex) return;
  fix_.lat = lat;
  fix_.lon = lon;
}

void CGPSDevSimulator::SetInitPositionMode(int, int, unsigned) {}

uint32_t CGPSDevSimulator::GetModelFlags() { return kModelFlags; }

bool CGPSDevSimulator::StartLog(std::u16string_view) { return false; }

int CGPSDevSimulator::StopLog() { return 0; }

int CGPSDevSimulator::GetIdleCount() { return 0; }

HWND CGPSDevSimulator::GetDataWindow() { return 0; }

void CGPSDevSimulator::OnTimer(void* self, DWORD tick) {
  static_cast<CGPSDevSimulator*>(self)->Tick(tick);
}

void CGPSDevSimulator::Tick(DWORD t) {
  const int target = static_cast<int>((t / 10) % 4);
  while (g_phase != target) {
    g_phase = (g_phase + 1) % 4;
    const int32_t lat = dirLat_;
    dirLat_ = -dirLon_;
    dirLon_ = lat;
  }
  fix_.lat += dirLat_ * step_;
  fix_.lon += dirLon_ * step_;

  if (t % 100 > 80) fix_.velKmh = static_cast<int32_t>(t % 10) + 36;
  fix_.course = static_cast<int32_t>(t % 360);
  if (fix_.nrSats < kFewestSats || fix_.nrSats > kMostSats) {
    fix_.nrSats = kFewestSats;
  } else if (t % 10 == 4) {
    ++fix_.nrSats;
  }
  // Every field is claimed valid, including those never filled (altitude,
  // HDOP, the satellite table), which therefore read 0.
  fix_.validFlags = 0xFFFF;
  GetSystemTime(&fix_.utc);
  fix_.fixMode = static_cast<int32_t>(t % 4);
  fix_.active = 1;

  if (sink_ != nullptr) sink_->Write(fix_);
}

}  // namespace kvgps

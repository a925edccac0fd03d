#include "engine/devices/gps_device.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace kvgps {

namespace {

std::atomic<RecordingMarks*> g_marks{nullptr};

Mutex g_alert_mutex;
DeviceAlertHandler g_alert_handler GUARDED_BY(g_alert_mutex);

// Log player and external driver talk to no port; the protocol still wants
// a rate for the commands it would send.
constexpr int kPortlessBaud = 4800;

}  // namespace

bool ProtocolDevice::AttachProtocol(std::unique_ptr<GPSProtocol> protocol) {
  AdoptProtocol(std::move(protocol));
  protocol_->SetBaudRate(kPortlessBaud);
  return true;
}

void ProtocolDevice::AdoptProtocol(std::unique_ptr<GPSProtocol> protocol) {
  protocol_ = std::move(protocol);
}

void ProtocolDevice::Destroy() {
  StopLog();
  Stop();
  Close();
  delete this;
}

void ProtocolDevice::SetSink(GPSFixStore* sink) {
  sink_ = sink;
  if (protocol_) protocol_->SetSink(sink);
}

bool ProtocolDevice::StartLog(std::u16string_view path) {
  StopLog();
  FILE* file = OpenStream(path, "wb");
  if (file == nullptr) return false;
  // Logs of NMEA receivers are themselves NMEA text, so the engine's header
  // sentences can open them; a binary stream would be corrupted by them.
  RecordingMarks* marks = g_marks.load();
  if (marks != nullptr && protocol_ && strncmp(protocol_->GetName(), "NMEA", 4) == 0) {
    std::string header = marks->Header(path);
    fwrite(header.data(), 1, header.size(), file);
  }
  MutexLock lock(&log_mutex_);
  log_file_ = file;
  return true;
}

int ProtocolDevice::StopLog() {
  FILE* file;
  {
    MutexLock lock(&log_mutex_);
    file = std::exchange(log_file_, nullptr);
  }
  return file != nullptr ? fclose(file) : 0;
}

void ProtocolDevice::Record(const void* bytes, size_t n) {
  MutexLock lock(&log_mutex_);
  if (log_file_ != nullptr) fwrite(bytes, 1, n, log_file_);
}

void ProtocolDevice::RecordTimeStamp() {
  RecordingMarks* marks = g_marks.load();
  if (marks == nullptr) return;
  MutexLock lock(&log_mutex_);
  if (log_file_ == nullptr) return;
  std::string stamp = marks->TimeStamp();
  fwrite(stamp.data(), 1, stamp.size(), log_file_);
}

void SetRecordingMarks(RecordingMarks* marks) { g_marks.store(marks); }

void SetDeviceAlertHandler(DeviceAlertHandler handler) {
  MutexLock lock(&g_alert_mutex);
  g_alert_handler = std::move(handler);
}

void RaiseDeviceAlert(std::u16string_view text) {
  DeviceAlertHandler handler;
  {
    MutexLock lock(&g_alert_mutex);
    handler = g_alert_handler;
  }
  if (handler) handler(text);
}

}  // namespace kvgps

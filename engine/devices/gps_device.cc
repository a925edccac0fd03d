#include "engine/devices/gps_device.h"

#include <cstring>
#include <utility>

#include "platform/files.h"

namespace kvgps {

namespace {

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
  // A receiver writes a few hundred bytes a second: one write per chunk
  // costs nothing, and nothing waits in a buffer to be lost or to report a
  // full disk long after the bytes that filled it.
  setvbuf(file, nullptr, _IONBF, 0);
  // Logs of NMEA receivers are themselves NMEA text, so the engine's header
  // sentences can open them; a binary stream would be corrupted by them.
  if (host_ != nullptr && protocol_ && strncmp(protocol_->GetName(), "NMEA", 4) == 0) {
    const std::string header = host_->LogHeader(path);
    if (fwrite(header.data(), 1, header.size(), file) != header.size()) {
      // A log without its header is no log; the file is ours and new.
      fclose(file);
      DeleteFileW(path);
      return false;
    }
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

bool ProtocolDevice::IsLogOpen() {
  MutexLock lock(&log_mutex_);
  return log_file_ != nullptr;
}

bool ProtocolDevice::WriteToLog(const void* bytes, size_t n) {
  if (fwrite(bytes, 1, n, log_file_) == n) return true;
  fclose(std::exchange(log_file_, nullptr));
  return false;
}

void ProtocolDevice::Record(const void* bytes, size_t n) {
  {
    MutexLock lock(&log_mutex_);
    if (log_file_ == nullptr || WriteToLog(bytes, n)) return;
  }
  if (host_ != nullptr) host_->RecordingLost();
}

void ProtocolDevice::RecordTimeStamp() {
  if (host_ == nullptr) return;
  {
    MutexLock lock(&log_mutex_);
    if (log_file_ == nullptr) return;
    const std::string stamp = host_->TimeStamp();
    if (WriteToLog(stamp.data(), stamp.size())) return;
  }
  host_->RecordingLost();
}

}  // namespace kvgps

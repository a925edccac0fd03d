/*
 * Answers a running device's calls with the engine's help: alerts go to the engine's alert box,
 * log text is built from the engine's state, and a lost recording is posted to the engine window.
 */
#include "engine/engine_device_host.h"

#include "engine/engine_window.h"
#include "engine/sentences.h"

namespace kvgps {

void EngineDeviceHost::Alert(std::u16string_view text) { ShowEngineAlert(state_, text); }

std::string EngineDeviceHost::LogHeader(std::u16string_view log_path) {
  std::string all, one;
  // The header is the recorder, engine and time sentences in that order, with the log path
  // sentence appended last.
  for (int id : {kSentenceRecorder, kSentenceEngine, kSentenceTime}) {
    BuildSentence(*state_, id, nullptr, &one);
    all += one;
  }
  BuildSentence(*state_, kSentenceLogPath, LogPathText(log_path).c_str(), &one);
  return all + one;
}

std::string EngineDeviceHost::TimeStamp() {
  std::string one;
  BuildSentence(*state_, kSentenceTime, nullptr, &one);
  return one;
}

void EngineDeviceHost::RecordingLost() { PostMessageW(window_, kRecordingLostMessage, 0, 0); }

}  // namespace kvgps

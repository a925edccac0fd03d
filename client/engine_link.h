// A client's attachment to the GPS engine.
//
// Connect finds the engine (starting the engine program, hidden, when none
// runs), attaches as one of its at most 32 clients and maps the client's
// block, into which the engine copies its fix on request. Destroying the
// link detaches it. Every call goes to the engine as a window message; a
// vanished engine answers none of them, which each call turns into false,
// 0 or an empty text.
//
// A link belongs to the thread that connected it: use it only there, and
// run that thread's message loop when periodic notifications are wanted.
// Several links may live in one process, each with its own client slot.
#ifndef KVGPS_CLIENT_ENGINE_LINK_H_
#define KVGPS_CLIENT_ENGINE_LINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/engine_link_base.h"
#include "engine/protocol/gps_fix.h"
#include "platform/types.h"

namespace kvgps {

class FileMapping;
class NamedMutex;

class EngineLink final : public EngineLinkBase {
 public:
  // Attaches to the running engine, or starts the engine program found by
  // FindProgram and waits up to kEngineStartWaitMs for it to come up.
  // Clients that find no engine at the same moment start one engine
  // between them.
  // Null when no engine program is found, it cannot be started or reached,
  // or it already serves 32 clients; nothing stays attached then.
  static std::unique_ptr<EngineLink> Connect();

  // How long Connect waits for an engine it started to publish its window.
  static constexpr uint32_t kEngineStartWaitMs = 2000;

  ~EngineLink() override;
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  // EngineLinkBase.
  bool EngineFound() const override { return engine_found_; }
  bool OpenSettings(int page) override;
  bool StartPeriodicNotification(HWND window, UINT message, UINT period_ms) override;
  void StopPeriodicNotification() override;
  bool SetNotificationPeriod(UINT period_ms) override;
  void SetNotifyTargets(HWND window, UINT message) override;
  void ClearNotifyTargets() override;
  bool IsRunning() override;
  void SetLastPosition(int32_t lat, int32_t lon) override;
  bool GetFix(GPSFix* fix) override;

  // The engine's window and this client's id (bits 0-7 its slot).
  HWND engine_window() const { return engine_window_; }
  uint32_t client_id() const { return client_id_; }

  // Starts (`on`) or stops the selected receiver. True when done.
  bool SetRunning(bool on);

  // Receiver models are numbered as the engine publishes them (see
  // GetPublishedModelName); each has options, its ports or cities.
  int OptionCount(int model);
  // Option `option` of `model`. False when there is none (`name` emptied)
  // or the engine's answer block cannot be read (`name` untouched).
  bool OptionName(int model, int option, std::u16string* name);
  // The option a model suggests, answered like OptionName.
  bool DefaultOption(int model, std::u16string* name);
  // Makes model and option the engine's receiver the next time it starts.
  bool SelectDevice(int model, int option);

  bool GetSleepMode();
  void SetSleepMode(bool on);
  bool GetSoundMode();
  void SetSoundMode(bool on);

  // Stores `path` as the log folder, then starts recording the receiver's
  // data there. True only when both succeed.
  bool StartRecording(std::u16string_view path);
  void StopRecording();
  bool IsRecording();

  // Stores the log folder and file, then replays that log in place of the
  // receiver. True only when both succeed.
  bool StartPlayback(std::u16string_view path, std::u16string_view file);
  bool StopPlayback();
  bool IsPlaying();
  // While a log plays: its folder and file, true when both are known.
  bool PlayingLog(std::u16string* path, std::u16string* file);

  // The window an outside program pushes receiver data to; 0 unless the
  // running receiver takes its data that way.
  HWND DataWindow();

  // Asks a receiver that takes initialisation commands to start from
  // `first`/`second`; `mode` (4 bits) says which kind of start.
  void SendInit(int32_t first, int32_t second, uint32_t mode);

  // The running receiver's MODEL_* flags; 0 without one.
  uint32_t Capabilities();

 private:
  EngineLink() = default;

  // Attaches to the engine window `engine` and maps this client's block.
  bool Attach(HWND engine);
  LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0);
  bool Post(UINT msg, WPARAM wp, LPARAM lp);
  // Copies the engine's answer text for `msg`, see OptionName.
  bool AnswerText(UINT msg, WPARAM wp, LPARAM lp, std::u16string* text);
  // Maps the answer block and opens the lock that keeps it to one question
  // at a time, on first need.
  bool OpenAnswerBlock();
  void ResetPreviousFix();
  static void OnTimer(HWND, UINT, uintptr_t id, DWORD tick);

  HWND engine_window_ = 0;
  uint32_t client_id_ = 0;  // 0: not attached
  FileMapping* block_mapping_ = nullptr;
  const GPSFix* block_view_ = nullptr;
  GPSFix previous_fix_{};  // the last fix GetFix returned; periodic posts point here
  uintptr_t timer_ = 0;    // 0: no periodic notification
  HWND timer_window_ = 0;
  UINT timer_message_ = 0;
  FileMapping* string_mapping_ = nullptr;  // opened on first need
  const char16_t* string_view_ = nullptr;
  NamedMutex* answer_mutex_ = nullptr;  // opened with the block
  bool engine_gives_motion_ = false;  // once true, speed and course are never derived
  int32_t last_derived_speed_ = 0;
  bool engine_found_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_CLIENT_ENGINE_LINK_H_

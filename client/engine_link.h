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
#include "contract/gps_fix.h"
#include "platform/mutex_handle.h"
#include "platform/shared_block.h"
#include "platform/types.h"

namespace kvgps {

// How an engine that Connect has to start is started.
enum class StartMode {
  kOnDemand,    // it ends when its last client detaches
  kPersistent,  // it keeps running until told to quit ("GPSPERSISTENT")
};

// Why Connect gave no link.
enum class ConnectFailure {
  kNone,
  kNoProgram,     // no engine program was found
  kNotStarted,    // the engine program was started but did not come up in time
  kEngineEnding,  // an engine was ending and no new one came up in time
  kNoAnswer,      // an engine is published but does not answer
  kEngineFull,    // the engine already serves 32 clients
  kUnreadable,    // the engine's block cannot be read (another user's name)
};

class EngineLink final : public EngineLinkBase {
 public:
  // Attaches to the running engine, or starts the engine program found by
  // FindProgram and waits up to kEngineStartWaitMs for it to come up.
  // Clients that find no engine at the same moment start one engine
  // between them. An engine on its way out (its block marked ended, or it
  // refuses the attach for that reason) is waited for, up to
  // kEngineEndWaitMs, and then replaced by a new one.
  // Null when no engine program is found, it cannot be started or reached,
  // or it already serves 32 clients, with the reason in *failure when
  // given; nothing stays attached then.
  static std::unique_ptr<EngineLink> Connect(StartMode mode = StartMode::kOnDemand,
                                             ConnectFailure* failure = nullptr);

  // How long Connect waits for an engine it started to publish its window.
  static constexpr uint32_t kEngineStartWaitMs = 2000;
  // How long Connect waits for an ending engine to be gone, as long as a
  // send waits for an answer: its last settings may take that to store.
  static constexpr uint32_t kEngineEndWaitMs = 5000;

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
  // Whether Connect started the engine this link is attached to.
  bool started_engine() const { return started_engine_; }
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
  // On failure tells whether the engine answered (refused) or not.
  bool Attach(HWND engine, bool* answered);
  LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0);
  bool Post(UINT msg, WPARAM wp, LPARAM lp);
  // Copies the engine's answer text for `msg`, see OptionName.
  bool AnswerText(UINT msg, WPARAM wp, LPARAM lp, std::u16string* text);
  // Maps the answer block and opens the lock that keeps it to one question
  // at a time, on first need.
  bool OpenAnswerBlock();
  void ResetPreviousFix();
  static void OnTimer(void* self, DWORD tick);

  HWND engine_window_ = 0;
  uint32_t client_id_ = 0;  // 0: not attached
  SharedBlock block_;       // this client's GPSFix, read-only
  GPSFix previous_fix_{};   // the last fix GetFix returned; periodic posts point here
  uintptr_t timer_ = 0;     // 0: no periodic notification
  HWND timer_window_ = 0;
  UINT timer_message_ = 0;
  SharedBlock answer_block_;          // the engine's answer text, mapped on first need
  MutexHandle answer_mutex_;          // opened with the block
  bool engine_gives_motion_ = false;  // once true, speed and course are never derived
  int32_t last_derived_speed_ = 0;
  bool engine_found_ = false;
  bool started_engine_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_CLIENT_ENGINE_LINK_H_

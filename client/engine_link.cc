#include "client/engine_link.h"

#include <time.h>

#include <cstring>
#include <string>

#include "client/engine_block.h"
#include "client/fix_delta.h"
#include "client/shared_settings.h"
#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "launch/programs.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace kvgps {

namespace {

constexpr long kStartPollNs = 2 * 1000 * 1000;
// A started engine that has not published its window by then may have
// bowed out because the engine before it still held the instance mutex.
constexpr DWORD kRestartAfterMs = 100;

void Pause() {
  timespec pause{0, kStartPollNs};
  nanosleep(&pause, nullptr);
}

bool Elapsed(DWORD since, DWORD ms) { return GetTickCount() - since >= ms; }

// Finds the running engine's window, starting the engine when none runs and
// waiting for one that is ending to be gone first: its settings must be
// stored before the next engine loads them, and it holds the instance mutex
// until then, so a new engine started earlier would only bow out. Answers 0
// with the reason in *failure when no engine came up in time.
//
// Clients that find no engine start it one at a time, and each looks again
// once it holds the lock: the first starts the engine, the others find it.
// Two engines started at once could leave one behind for good: the loser
// bows out only if it reaches its single-instance check while the winner
// still runs, and an engine without clients never ends by itself.
HWND FindOrStartEngine(const char16_t* path, StartMode mode, ConnectFailure* failure,
                       bool* started_one) {
  const MutexHandle lock = MutexHandle::Create(kStartMutexName);
  const MutexHold hold(lock);
  const std::u16string_view parameters = mode == StartMode::kPersistent ? kPersistentWord : u"";
  const DWORD begin = GetTickCount();
  DWORD first_start = 0, last_start = 0;
  bool started = false;
  HWND engine = 0;
  for (;;) {
    uint32_t magic = 0;
    HWND window = 0;
    BlockState state = ReadEngineBlock(&magic, &window);
    if (state == BlockState::kUnreadable) {
      *failure = ConnectFailure::kUnreadable;
      break;
    }
    if (state == BlockState::kRead && magic == kHwndMapMagic) {
      engine = window;
      *started_one = started;
      break;
    }
    if (state == BlockState::kRead) {
      // Marked ended: the engine is on its way out.
      if (Elapsed(begin, EngineLink::kEngineEndWaitMs)) {
        *failure = ConnectFailure::kEngineEnding;
        break;
      }
    } else if (started && Elapsed(first_start, EngineLink::kEngineStartWaitMs)) {
      *failure = ConnectFailure::kNotStarted;
      break;
    } else if (!started || Elapsed(last_start, kRestartAfterMs)) {
      if (path[0] == 0 || !ShellExecuteW(path, parameters, ShowMode::kHidden)) {
        *failure = ConnectFailure::kNotStarted;
        break;
      }
      last_start = GetTickCount();
      if (!started) first_start = last_start;
      started = true;
    }
    Pause();
  }
  return engine;
}

// Message parameters carry 32-bit values, signed ones sign-extended.
WPARAM Param(int32_t v) { return static_cast<WPARAM>(static_cast<intptr_t>(v)); }

}  // namespace

std::unique_ptr<EngineLink> EngineLink::Connect(StartMode mode, ConnectFailure* failure) {
  ConnectFailure ignored;
  if (!failure) failure = &ignored;
  *failure = ConnectFailure::kNone;
  std::unique_ptr<EngineLink> link(new EngineLink());
  char16_t path[kPathChars];
  link->engine_found_ = FindProgram(kEngineProgram, path, kPathChars);
  if (!link->engine_found_) {
    *failure = ConnectFailure::kNoProgram;
    return nullptr;
  }

  // Clients only read the block; it exists exactly while an engine does.
  // The first look needs no lock: a running engine is attached at once.
  uint32_t magic = 0;
  HWND engine = 0;
  BlockState state = ReadEngineBlock(&magic, &engine);
  if (state == BlockState::kUnreadable) {
    *failure = ConnectFailure::kUnreadable;
    return nullptr;
  }
  if (state == BlockState::kRead && magic == kHwndMapMagic) {
    bool answered = false;
    if (link->Attach(engine, &answered)) return link;
    // Refused by an engine that is not ending: it is full.
    if (answered && RunningEngineWindow() == engine) {
      *failure = ConnectFailure::kEngineFull;
      return nullptr;
    }
  }
  // No engine, or one on its way out: wait for it to go and start anew.
  const DWORD begin = GetTickCount();
  for (;;) {
    engine = FindOrStartEngine(path, mode, failure, &link->started_engine_);
    if (engine == 0) return nullptr;
    bool answered = false;
    if (link->Attach(engine, &answered)) return link;
    // An engine started for this client that would not take it has no
    // client to end it: it is told to quit rather than left running.
    if (link->started_engine_ && mode == StartMode::kOnDemand) {
      PostMessageW(engine, WM_DESTROY, 0, 0);
    }
    const bool ending = RunningEngineWindow() != engine;
    if (!ending || Elapsed(begin, kEngineEndWaitMs + kEngineStartWaitMs)) {
      *failure = !answered ? ConnectFailure::kNoAnswer
                 : ending  ? ConnectFailure::kEngineEnding
                           : ConnectFailure::kEngineFull;
      return nullptr;
    }
  }
}

bool EngineLink::Attach(HWND engine, bool* answered) {
  ResetPreviousFix();
  // A send that reaches the engine leaves the last error alone; one that
  // does not sets it.
  SetLastError(ERROR_SUCCESS);
  LRESULT id = SendMessageW(engine, GPSM_ATTACH, 0, 0);
  *answered = GetLastError() == ERROR_SUCCESS;
  if (id == 0) return false;
  engine_window_ = engine;
  client_id_ = static_cast<uint32_t>(id);
  block_ = SharedBlock::Open(ClientBlockName(client_id_), kClientBlockBytes);
  return static_cast<bool>(block_);
}

EngineLink::~EngineLink() {
  ResetPreviousFix();
  // The blocks go before the detach, so that the engine, freeing the slot, is
  // the last holder of this client's block and removes it there and then.
  block_.reset();
  answer_block_.reset();
  answer_mutex_.reset();
  StopPeriodicNotification();
  // Without an id there is nothing to detach: the engine reads only the
  // slot bits, and a detach for id 0 would free another client's slot 0.
  if (client_id_ != 0) {
    ClearNotifyTargets();
    Send(GPSM_DETACH, client_id_);
  }
}

LRESULT EngineLink::Send(UINT msg, WPARAM wp, LPARAM lp) {
  return SendMessageW(engine_window_, msg, wp, lp);
}

bool EngineLink::Post(UINT msg, WPARAM wp, LPARAM lp) {
  return PostMessageW(engine_window_, msg, wp, lp) != 0;
}

void EngineLink::ResetPreviousFix() { memset(&previous_fix_, 0, sizeof previous_fix_); }

bool EngineLink::GetFix(GPSFix* fix) {
  if (client_id_ == 0 || Send(GPSM_GETFIX, client_id_) == 0) {
    memset(fix, 0, sizeof *fix);
    return false;
  }
  // The engine writes the block only while answering GETFIX, which has
  // returned: the copy is whole.
  memcpy(fix, block_.As<const GPSFix>(), sizeof *fix);
  // (0, 0) without both a speed and a course is a receiver without a fix, not a place.
  if (fix->lat == 0 && fix->lon == 0 && (fix->velKmh == 0 || fix->course == 0)) {
    fix->validFlags &= ~(GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE);
  }
  if (!engine_gives_motion_) {
    if (fix->validFlags & (GPSFIX_SPEED | GPSFIX_COURSE)) {
      engine_gives_motion_ = true;
    } else if (previous_fix_.validFlags & GPSFIX_POS) {
      DeriveMotion(previous_fix_, fix, &last_derived_speed_);
    }
  }
  // Compared after the derivation, so that a derived speed or course that
  // changes is reported as changed.
  fix->changedFlags = ChangedFlags(previous_fix_, *fix);
  previous_fix_ = *fix;
  return true;
}

bool EngineLink::OpenSettings(int page) { return OpenSettingsApplet(page); }

bool EngineLink::StartPeriodicNotification(HWND window, UINT message, UINT period_ms) {
  ResetPreviousFix();
  StopPeriodicNotification();
  timer_ = SetThreadTimer(period_ms, &EngineLink::OnTimer, this);
  if (timer_ == 0) return false;
  timer_window_ = window;
  timer_message_ = message;
  return true;
}

void EngineLink::StopPeriodicNotification() {
  if (timer_ != 0) {
    KillTimer(0, timer_);
    timer_ = 0;
  }
  ResetPreviousFix();
}

bool EngineLink::SetNotificationPeriod(UINT period_ms) {
  if (timer_ == 0) return false;
  KillTimer(0, timer_);
  timer_ = SetThreadTimer(period_ms, &EngineLink::OnTimer, this);
  return timer_ != 0;
}

void EngineLink::OnTimer(void* self, DWORD) {
  auto* link = static_cast<EngineLink*>(self);
  GPSFix scratch;
  link->GetFix(&scratch);
  PostMessageW(link->timer_window_, link->timer_message_, 0,
               reinterpret_cast<LPARAM>(&link->previous_fix_));
}

void EngineLink::SetNotifyTargets(HWND window, UINT message) {
  Post(GPSM_SETNOTIFYWINDOW, client_id_, window);
  Post(GPSM_SETNOTIFYMESSAGE, client_id_, message);
}

void EngineLink::ClearNotifyTargets() { SetNotifyTargets(0, 0); }

bool EngineLink::IsRunning() { return Send(GPSM_ISRUNNING, client_id_) != 0; }

void EngineLink::SetLastPosition(int32_t lat, int32_t lon) {
  Post(GPSM_SETPOSITION, Param(lat), static_cast<LPARAM>(lon));
}

bool EngineLink::SetRunning(bool on) {
  ResetPreviousFix();
  return Send(GPSM_SETRUNNING, client_id_, on ? 1 : 0) == 1;
}

int EngineLink::OptionCount(int model) {
  return static_cast<int>(Send(GPSM_GETOPTIONCOUNT, Param(model)));
}

bool EngineLink::OpenAnswerBlock() {
  if (!answer_mutex_) answer_mutex_ = MutexHandle::Create(kAnswerMutexName);
  if (!answer_mutex_) return false;
  if (!answer_block_) {
    answer_block_ = SharedBlock::Open(kHwndMapStringName, kStringMapChars * sizeof(char16_t));
  }
  return static_cast<bool>(answer_block_);
}

bool EngineLink::AnswerText(UINT msg, WPARAM wp, LPARAM lp, std::u16string* text) {
  if (!OpenAnswerBlock()) return false;
  // Waits no longer than a send would: a client stuck while holding the
  // lock costs the others this question, not their thread.
  const MutexHold hold(answer_mutex_, GetSendTimeout());
  if (!hold) return false;
  bool answered = Send(msg, wp, lp) != 0;
  if (answered) {
    // At most 259 characters, even when the block lacks its NUL.
    const char16_t* answer = answer_block_.As<const char16_t>();
    size_t n = 0;
    while (n < kStringMapChars - 1 && answer[n] != 0) ++n;
    text->assign(answer, n);
  } else {
    text->clear();
  }
  return answered;
}

bool EngineLink::OptionName(int model, int option, std::u16string* name) {
  return AnswerText(GPSM_GETOPTIONNAME, Param(model), option, name);
}

bool EngineLink::DefaultOption(int model, std::u16string* name) {
  return AnswerText(GPSM_GETDEFAULTOPTION, Param(model), 0, name);
}

bool EngineLink::SelectDevice(int model, int option) {
  return Send(GPSM_SELECTDEVICE, Param(model), option) == 1;
}

bool EngineLink::GetSleepMode() { return Send(GPSM_GETSLEEPMODE) != 0; }
void EngineLink::SetSleepMode(bool on) { Send(GPSM_SETSLEEPMODE, on ? 1 : 0); }
bool EngineLink::GetSoundMode() { return Send(GPSM_GETSOUNDMODE) != 0; }
void EngineLink::SetSoundMode(bool on) { Send(GPSM_SETSOUNDMODE, on ? 1 : 0); }

// The engine reads the log location from the registry when it starts, so
// it is not asked to start when the location could not be stored: it would
// use another one.
bool EngineLink::StartRecording(std::u16string_view path) {
  return WriteSharedLogLocation(path, nullptr) && Send(GPSM_STARTRECORDING) == 1;
}

void EngineLink::StopRecording() { Send(GPSM_STOPRECORDING); }
bool EngineLink::IsRecording() { return Send(GPSM_ISRECORDING) != 0; }

bool EngineLink::StartPlayback(std::u16string_view path, std::u16string_view file) {
  return WriteSharedLogLocation(path, std::u16string(file).c_str()) &&
         Send(GPSM_STARTPLAYBACK) == 1;
}

bool EngineLink::StopPlayback() { return Send(GPSM_STOPPLAYBACK) == 1; }
bool EngineLink::IsPlaying() { return Send(GPSM_ISPLAYING) != 0; }

bool EngineLink::PlayingLog(std::u16string* path, std::u16string* file) {
  if (!IsPlaying()) return false;
  ReadSharedLogLocation(path, file);
  return !path->empty() && !file->empty();
}

HWND EngineLink::DataWindow() { return static_cast<HWND>(Send(GPSM_GETDATAWINDOW)); }

void EngineLink::SendInit(int32_t first, int32_t second, uint32_t mode) {
  Post(GPSM_SENDINIT, (Param(first) & ~kInitModeBits) | (mode & kInitModeBits), second);
}

uint32_t EngineLink::Capabilities() { return static_cast<uint32_t>(Send(GPSM_GETCAPABILITIES)); }

}  // namespace kvgps

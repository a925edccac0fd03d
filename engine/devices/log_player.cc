#include "engine/devices/log_player.h"

#include <algorithm>
#include <limits>

#include "engine/protocol/fix_store.h"
#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// Bytes read from the log per read call; a tick may need several.
constexpr size_t kReadChunk = 4096;

bool EndsWith(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The decimal number at the start of `text`, 0 when it starts with no digit.
// Lengths beyond int32 are held at its largest value.
int32_t LeadingNumber(std::u16string_view text) {
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = std::min<int64_t>(value * 10 + (c - u'0'), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t CGPSDevLogPlayer::DurationFromName(std::u16string_view path) {
  if (path.size() < kShortestNamedPath) return 0;
  size_t dash;
  if (EndsWith(path, u".pgl") || EndsWith(path, u".PGL")) {
    dash = path.substr(0, path.size() - 1).find(u'-');
  } else {
    dash = path.rfind(u'-');
    if (dash == 0) dash = std::u16string_view::npos;
  }
  if (dash == std::u16string_view::npos) return 0;
  return LeadingNumber(path.substr(dash + 1));
}

void CGPSDevLogPlayer::GetPortName(int, std::u16string* out) { *out = u"<--->"; }

void CGPSDevLogPlayer::ResolvePortName(std::u16string_view name, std::u16string* out) {
  *out = name;
}

bool CGPSDevLogPlayer::Open(const char16_t* path) {
  Stop();
  Close();
  duration_ = 0;
  fileSize_ = 0;
  firstPassWrites_ = -1;
  firstPassJudged_ = false;
  if (path == nullptr) return false;
  name_ = ToUtf8(path);
  replayFile_.reset(OpenFileToRead(path));
  if (!replayFile_) return false;
  FILE* file = replayFile_.get();
  if (fseeko(file, 0, SEEK_END) == 0) fileSize_ = std::max<off_t>(ftello(file), 0);
  rewind(file);

  duration_ = DurationFromName(path);
  bytesPerTick_ = kDefaultBytesPerTick;
  if (fileSize_ != 0 && duration_ != 0) {
    // A log smaller than its length in seconds would otherwise replay
    // nothing at all; one byte a tick at least keeps it moving.
    bytesPerTick_ =
        static_cast<int32_t>(std::clamp<int64_t>(fileSize_ / duration_, 1, kMaxBytesPerTick));
  }
  return true;
}

void CGPSDevLogPlayer::Close() { replayFile_.reset(); }

bool CGPSDevLogPlayer::Start() {
  Stop();
  if (protocol()) protocol()->OpenAccessory();
  replayTimer_ = SetThreadTimer(kTickPeriodMs, &CGPSDevLogPlayer::OnTimer, this);
  return replayTimer_ != 0;
}

void CGPSDevLogPlayer::Stop() {
  if (replayTimer_ != 0) {
    KillTimer(0, replayTimer_);
    replayTimer_ = 0;
  }
  if (protocol()) protocol()->CloseAccessory();
}

void CGPSDevLogPlayer::OnTimer(void* self, DWORD) { static_cast<CGPSDevLogPlayer*>(self)->Tick(); }

size_t CGPSDevLogPlayer::ReadLooping(uint8_t* buffer, size_t n, bool* rewound) {
  FILE* file = replayFile_.get();
  size_t got = fread(buffer, 1, n, file);
  if (got != 0) return got;
  clearerr(file);
  if (fseeko(file, 0, SEEK_SET) != 0) return 0;
  *rewound = true;
  return fread(buffer, 1, n, file);
}

void CGPSDevLogPlayer::JudgeFirstPass() {
  firstPassJudged_ = true;
  if (firstPassWrites_ >= 0 && sink() &&
      static_cast<int64_t>(sink()->writes()) == firstPassWrites_) {
    const std::string text = "the replayed log " + name_ + " gave no sentence at all";
    std::fprintf(stderr, "kvgpseng: %s\n", text.c_str());
    LogEvent("replay " + text);
  }
}

void CGPSDevLogPlayer::Tick() {
  if (!replayFile_ || !protocol()) return;
  // The protocol learns of a rewind through the reset flag, which holds for
  // every byte after it within this tick, so that its sentence count
  // restarts with the log.
  bool reset = false;
  if (!firstPassJudged_ && firstPassWrites_ < 0 && sink()) {
    firstPassWrites_ = static_cast<int64_t>(sink()->writes());
  }
  uint8_t chunk[kReadChunk];
  char reply[kReplyBytes];
  for (int64_t left = bytesPerTick_; left > 0;) {
    size_t got =
        ReadLooping(chunk, static_cast<size_t>(std::min<int64_t>(left, kReadChunk)), &reset);
    if (got == 0) {
      Stop();
      return;
    }
    if (reset && !firstPassJudged_) JudgeFirstPass();
    for (size_t i = 0; i < got; ++i) protocol()->PutByte(chunk[i], reply, reset);
    Record(chunk, got);
    left -= static_cast<int64_t>(got);
  }
}

}  // namespace kvgps

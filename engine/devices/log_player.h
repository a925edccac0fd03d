// A recorded GPS log (".pgl") replayed in place of a receiver.
//
// The player reads the log's raw receiver bytes and feeds them to its
// protocol at the average rate they were recorded at, so clients see the
// recorded journey in real time. At the end of the file it starts again
// from the first byte, for as long as it runs.
//
// The pace comes from the file name: a recording is named
// GPS<14 digits>-<seconds>.pgl, so the number after the "-" is its length.
// Each 1000 ms tick pushes file size / length bytes (at least one, at most
// kMaxBytesPerTick) through the parser in one burst; a name without a
// usable length replays kDefaultBytesPerTick.
// Where the "-" is looked for depends on the ending:
//  - a path ending in ".pgl" or ".PGL" (only these two spellings) takes the
//    first "-" of the whole path, folders included;
//  - any other path takes the last "-" after its first character.
// The number is the run of digits after the "-"; none gives length 0.
//
// The file path is the port name passed to Open; the engine picks the
// protocol (NMEA or SiRF binary) by looking at the file before it makes the
// device. Replies the protocol would send to a receiver are dropped. A log
// whose first whole pass gives its protocol no sentence or packet at all
// (text, a capture of another kind) is said once, on standard error and in
// the event log: the replay itself goes on as asked.
//
// Runs on the engine's window thread: the tick is a thread timer of the
// thread that calls Start, and carries the player as its context.
#ifndef KVGPS_ENGINE_DEVICES_LOG_PLAYER_H_
#define KVGPS_ENGINE_DEVICES_LOG_PLAYER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/devices/gps_device.h"

namespace kvgps {

class CGPSDevLogPlayer : public ProtocolDevice {
 public:
  static constexpr UINT kTickPeriodMs = 1000;
  static constexpr int32_t kDefaultBytesPerTick = 120;
  // The most a tick replays. Five times what the fastest serial receiver
  // delivers in a second: a real log never comes near it, while a large
  // file with a short length in its name would hold the engine's window
  // thread, and every client with it, for as long as its burst takes.
  static constexpr int32_t kMaxBytesPerTick = 64 * 1024;
  static constexpr size_t kReplyBytes = 256;
  static constexpr uint32_t kModelFlags = 0x10;  // recording allowed
  // Paths this short carry no length.
  static constexpr size_t kShortestNamedPath = 8;

  CGPSDevLogPlayer() = default;

  // One port, "<--->": the file comes from the engine, not from a list.
  int GetPortCount() override { return 1; }
  void GetPortName(int index, std::u16string* out) override;
  void ResolvePortName(std::u16string_view name, std::u16string* out) override;
  void GetPortHint(std::u16string* out) override { out->clear(); }
  // Stops, closes, then opens the log at CE path `path` and works out its
  // pace. False for null or a file that cannot be opened.
  bool Open(const char16_t* path) override;
  void Close() override;
  // (Re)starts the tick; true when the timer runs.
  bool Start() override;
  void Stop() override;
  void SetInitPosition(int, int, int) override {}
  void SetInitPositionMode(int, int, unsigned) override {}
  uint32_t GetModelFlags() override { return kModelFlags; }
  int GetIdleCount() override { return 0; }
  HWND GetDataWindow() override { return 0; }

  // One tick: the next bytesPerTick bytes of the log go to the protocol
  // (and into the recording, when one is open), rewinding at the end. A
  // log that cannot be read even from its first byte stops the player. The
  // timer calls it; tests call it directly.
  void Tick();

  // The length the file name gave, 0 when unknown.
  int32_t duration() const { return duration_; }
  int32_t bytes_per_tick() const { return bytesPerTick_; }
  bool ticking() const { return replayTimer_ != 0; }

  // The recording length a log's path states, 0 when it states none.
  static int32_t DurationFromName(std::u16string_view path);

 private:
  struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
  };

  ~CGPSDevLogPlayer() override = default;

  static void OnTimer(void* self, DWORD tick);
  // Says once when the first pass, now over, gave the store nothing.
  void JudgeFirstPass();
  // Reads up to `n` bytes, rewinding once at the end of the file; 0 when
  // not even the start can be read. Sets `*rewound` on a rewind.
  size_t ReadLooping(uint8_t* buffer, size_t n, bool* rewound);

  std::unique_ptr<FILE, FileCloser> replayFile_;
  uintptr_t replayTimer_ = 0;
  int32_t duration_ = 0;
  int64_t fileSize_ = 0;
  int32_t bytesPerTick_ = kDefaultBytesPerTick;
  std::string name_;  // the log's path, for what is said about it
  // The store's write count when the first pass began; -1 before it did,
  // and after the first pass was judged.
  int64_t firstPassWrites_ = -1;
  bool firstPassJudged_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_LOG_PLAYER_H_

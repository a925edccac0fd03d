// What a JSON client asks for, read from the bytes it sends.
//
// A client's bytes are hostile: they may arrive split or merged at any
// point, hold garbage, or never end a line. The reader keeps one line of
// bounded size per client, answers a faulty request with an error that
// names the problem, and gives up on a client whose line outgrows the bound.
//
// A line holds commands, each "?NAME;" or "?NAME={json object}", any number
// in a row; spaces around them and the ";" are optional. Names are
// case-sensitive as in every client of the protocol.
#ifndef KVGPS_ENGINE_GPSD_REQUESTS_H_
#define KVGPS_ENGINE_GPSD_REQUESTS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvgps {

// The longest line accepted, without its line end. Clients send lines of
// well under 100 bytes; the rest leaves room for a long device path.
constexpr size_t kMaxRequestLine = 1024;

enum class RequestCommand { kVersion, kDevices, kWatch, kPoll };

// The members of ?WATCH={...}, each only when the client gave it. Members
// the engine does not offer (scaled, pps, ...) are checked and dropped;
// members unknown to the protocol are ignored, as newer clients may send
// them.
struct WatchRequest {
  bool hasObject = false;  // false for "?WATCH;", which only asks for the policy
  std::optional<bool> enable;
  std::optional<bool> json;
  std::optional<bool> nmea;
  std::optional<int> raw;  // 0..2; true reads as 1, false as 0
  std::optional<std::string> device;
};

struct Request {
  RequestCommand command;
  WatchRequest watch;  // kWatch only
};

// Receives what a line asked for, in order. A fault ends its line: the
// commands before it are delivered, then one error, then nothing more from
// that line.
class RequestSink {
 public:
  virtual void OnRequest(const Request& request) = 0;
  // `message` is the text for an ERROR report.
  virtual void OnError(std::string_view message) = 0;

 protected:
  ~RequestSink() = default;
};

// Parses one complete line, its line end removed.
void ParseRequestLine(std::string_view line, RequestSink& sink);

enum class ReadVerdict {
  kKeep,   // serve the client on
  kClose,  // the client broke the protocol beyond repair: close it
};

// Splits one client's byte stream into lines and parses them. Lines end in
// LF, optionally after CR; what has arrived of a line is parsed at once
// when it ends in ";" with every JSON value in it closed.
class RequestReader {
 public:
  // Parses every line that `bytes` completes. A line longer than
  // kMaxRequestLine gets one error and kClose, and so does every later call:
  // what follows such a line cannot be trusted to start a request.
  ReadVerdict Feed(std::string_view bytes, RequestSink& sink);

 private:
  char line_[kMaxRequestLine];
  size_t length_ = 0;
  bool broken_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_REQUESTS_H_

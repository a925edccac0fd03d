/*
 * Turns a client's bytes into requests. RequestReader::Feed gathers bytes into a bounded line
 * buffer and hands each finished line to ParseRequestLine, which walks it command by command
 * through ParseCommand. Only ?WATCH may carry an argument, which WatchObjectParser reads as one
 * flat JSON object of scalar values. Each fault reaches the sink as one OnError with a short quote
 * of the offending text, and parsing of that line stops there, after the requests before it were
 * delivered.
 */
#include "engine/gpsd/requests.h"

#include <iterator>

namespace kvgps {

namespace {

// Matched exactly and case-sensitively against the letters after '?'; "VERS" or "watch" match
// nothing.
constexpr struct {
  std::string_view name;
  RequestCommand command;
} kCommands[] = {
    {"VERSION", RequestCommand::kVersion},
    {"DEVICES", RequestCommand::kDevices},
    {"WATCH", RequestCommand::kWatch},
    {"POLL", RequestCommand::kPoll},
};

// ?WATCH members that take a boolean and that this engine does not offer.
constexpr std::string_view kIgnoredBooleans[] = {"scaled", "split24", "pps", "timing"};

// How much of a client's text an error message quotes.
constexpr size_t kMaxQuote = 32;

// CR counts as space, so the CR of a CR LF line end, which Feed leaves in the buffer, is skipped
// like any blank.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  // OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so both cases give 10..15.
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return (c | 0x20) - 'a' + 10;
  return -1;
}

// A request line is printable ASCII; anything else is not a client of this
// protocol talking.
bool IsRequestText(std::string_view line) {
  for (char c : line) {
    // Every byte of 0x80 or more fails here whether char is signed or not, so later steps see only
    // printable ASCII, tab and CR.
    if (!IsSpace(c) && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// One scalar JSON value; objects and arrays are not read.
struct Value {
  // kNumber marks a number that is not kept as an exact integer: a fraction, an exponent or more
  // than ten digits. Its value is not stored.
  enum Kind { kBool, kInteger, kNumber, kString, kNull } kind = kNull;
  bool boolean = false;
  long long integer = 0;
  std::string text;
};

// Reads the JSON object of ?WATCH={...} from `s` at `pos`. On failure,
// `problem` names it.
class WatchObjectParser {
 public:
  // `pos` is just past the '='; after Parse, pos() is just past the closing '}', so the caller
  // goes on with the rest of the line.
  WatchObjectParser(std::string_view s, size_t pos) : s_(s), pos_(pos) {}

  bool Parse(WatchRequest* out);
  size_t pos() const { return pos_; }
  const std::string& problem() const { return problem_; }

 private:
  bool Fail(std::string_view problem) {
    problem_.assign(problem);
    return false;
  }
  void SkipSpaces() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool ReadString(std::string* out);
  bool ReadValue(Value* out);
  bool ReadNumber(Value* out);
  bool Assign(const std::string& name, const Value& value, WatchRequest* out);

  std::string_view s_;
  size_t pos_;
  std::string problem_;
};

bool WatchObjectParser::Parse(WatchRequest* out) {
  // Set before any check; "?WATCH={}" gives an object with no members, which differs from
  // "?WATCH;".
  out->hasObject = true;
  SkipSpaces();
  if (!Take('{')) return Fail("expected '{'");
  SkipSpaces();
  if (Take('}')) return true;
  std::string name;
  Value value;
  for (;;) {
    SkipSpaces();
    // ReadString returns false with no problem only when no '"' opens the name, as with an
    // unquoted key; a fault inside the string has already named itself.
    if (!ReadString(&name)) return problem_.empty() ? Fail("expected a member name") : false;
    SkipSpaces();
    if (!Take(':')) return Fail("expected ':' after a member name");
    SkipSpaces();
    // A repeated member is assigned again, so the last one wins.
    if (!ReadValue(&value) || !Assign(name, value, out)) return false;
    SkipSpaces();
    if (Take('}')) return true;
    if (!Take(',')) return Fail("expected ',' or '}'");
  }
}

// Strings of a request name things (a device path): printable ASCII only,
// so that what a report echoes stays short and plain.
bool WatchObjectParser::ReadString(std::string* out) {
  if (!Take('"')) return false;
  out->clear();
  while (pos_ < s_.size()) {
    char c = s_[pos_++];
    if (c == '"') return true;
    if (c == '\\') {
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      int code = e == '"' || e == '\\' || e == '/' ? e : -1;
      // With fewer than four characters left, code stays -1; a non-hex digit also ends the loop
      // with -1.
      if (e == 'u' && pos_ + 4 <= s_.size()) {
        code = 0;
        for (int i = 0; i < 4 && code >= 0; ++i) {
          const int digit = HexValue(s_[pos_ + i]);
          code = digit < 0 ? -1 : code * 16 + digit;
        }
        pos_ += 4;
      }
      if (code < 0x20 || code > 0x7E) return Fail("unsupported escape in a string");
      c = static_cast<char>(code);
    } else if (c < 0x20) {
      return Fail("control character in a string");
    }
    out->push_back(c);
  }
  return Fail("unterminated string");
}

bool WatchObjectParser::ReadNumber(Value* out) {
  const size_t start = pos_;
  Take('-');
  // A lone "-" or a leading "." is malformed; leading zeros are not refused, so "007" reads as 7.
  if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Fail("malformed number");
  size_t digits = 0;
  long long magnitude = 0;
  while (pos_ < s_.size() && IsDigit(s_[pos_])) {
    // Ten digits are more than any member takes; more only mark the value
    // as out of range, never overflow.
    if (++digits <= 10) magnitude = magnitude * 10 + (s_[pos_] - '0');
    ++pos_;
  }
  // Example: "12345678901" has eleven digits, so it becomes kNumber and 'raw' refuses it; "2"
  // becomes kInteger 2.
  out->kind = digits <= 10 ? Value::kInteger : Value::kNumber;
  out->integer = s_[start] == '-' ? -magnitude : magnitude;
  if (Take('.')) {
    out->kind = Value::kNumber;
    if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Fail("malformed number");
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
  }
  if (Take('e') || Take('E')) {
    out->kind = Value::kNumber;
    // The exponent sign is optional: "1e5", "1e+5" and "1e-5" all parse, as kNumber.
    if (!Take('+')) Take('-');
    if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Fail("malformed number");
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
  }
  return true;
}

bool WatchObjectParser::ReadValue(Value* out) {
  constexpr struct {
    std::string_view word;
    Value::Kind kind;
    bool boolean;
  } kWords[] = {
      {"true", Value::kBool, true}, {"false", Value::kBool, false}, {"null", Value::kNull, false}};
  for (const auto& w : kWords) {
    // Words match as prefixes, so "trueX" reads as true and the "X" then fails in Parse with
    // "expected ',' or '}'".
    if (s_.substr(pos_, w.word.size()) == w.word) {
      pos_ += w.word.size();
      out->kind = w.kind;
      out->boolean = w.boolean;
      return true;
    }
  }
  if (pos_ < s_.size() && s_[pos_] == '"') {
    out->kind = Value::kString;
    return ReadString(&out->text);
  }
  if (pos_ < s_.size() && (s_[pos_] == '-' || IsDigit(s_[pos_]))) return ReadNumber(out);
  // Nested values are refused rather than skipped, even under a member name Assign would ignore.
  if (pos_ < s_.size() && (s_[pos_] == '{' || s_[pos_] == '[')) {
    return Fail("objects and arrays are not accepted as values");
  }
  return Fail("expected a value");
}

bool WatchObjectParser::Assign(const std::string& name, const Value& value, WatchRequest* out) {
  // The type is checked for every boolean member; for the ignored ones a null member drops the
  // value after the check.
  const auto boolean = [&](std::optional<bool>* member) {
    if (value.kind != Value::kBool) return Fail("'" + name + "' must be true or false");
    if (member != nullptr) *member = value.boolean;
    return true;
  };
  if (name == "enable") return boolean(&out->enable);
  if (name == "json") return boolean(&out->json);
  if (name == "nmea") return boolean(&out->nmea);
  for (std::string_view ignored : kIgnoredBooleans) {
    if (name == ignored) return boolean(nullptr);
  }
  // true reads as 1 and false as 0; 1.0, -1 and 3 are refused.
  if (name == "raw") {
    if (value.kind == Value::kBool) {
      out->raw = value.boolean ? 1 : 0;
    } else if (value.kind == Value::kInteger && value.integer >= 0 && value.integer <= 2) {
      out->raw = static_cast<int>(value.integer);
    } else {
      return Fail("'raw' must be 0, 1 or 2");
    }
    return true;
  }
  if (name == "device") {
    if (value.kind != Value::kString || value.text.empty()) {
      return Fail("'device' must be a device path");
    }
    out->device = value.text;
  }
  // Any other name, with any scalar value, is accepted and ignored.
  return true;
}

// The client's text for an error message: short, and only what it sent
// that is printable.
std::string Quote(std::string_view text) {
  std::string quoted;
  // Example: a 40-byte tail gives its first 32 bytes, each control byte shown as '?', then "...".
  for (char c : text.substr(0, kMaxQuote)) quoted.push_back(c >= 0x20 && c <= 0x7E ? c : '?');
  if (text.size() > kMaxQuote) quoted.append("...");
  return quoted;
}

// Parses the command at `pos` (just past its '?'); false after a fault.
bool ParseCommand(std::string_view line, size_t* pos, RequestSink& sink) {
  const size_t start = *pos;
  size_t p = start;
  while (p < line.size() && IsLetter(line[p])) ++p;
  const std::string_view name = line.substr(start, p - start);
  const auto* entry = std::begin(kCommands);
  while (entry != std::end(kCommands) && entry->name != name) ++entry;
  if (entry == std::end(kCommands)) {
    sink.OnError("Unrecognized request '?" + Quote(line.substr(start)) + "'");
    return false;
  }
  Request request{entry->command, {}};
  while (p < line.size() && IsSpace(line[p])) ++p;
  if (p < line.size() && line[p] == '=') {
    if (entry->command != RequestCommand::kWatch) {
      sink.OnError("?" + std::string(name) + " takes no argument");
      return false;
    }
    WatchObjectParser parser(line, p + 1);
    if (!parser.Parse(&request.watch)) {
      sink.OnError("Invalid WATCH: " + parser.problem());
      return false;
    }
    p = parser.pos();
    while (p < line.size() && IsSpace(line[p])) ++p;
  }
  // A command ends at the line end, a ';' or the '?' of the next command, so "?VERSION?POLL"
  // yields two requests.
  if (p < line.size() && line[p] != ';' && line[p] != '?') {
    sink.OnError("Unexpected '" + Quote(line.substr(p)) + "' after ?" + std::string(name));
    return false;
  }
  *pos = p;
  sink.OnRequest(request);
  return true;
}

}  // namespace

void ParseRequestLine(std::string_view line, RequestSink& sink) {
  if (!IsRequestText(line)) {
    sink.OnError("Request is not ASCII text");
    return;
  }
  size_t pos = 0;
  for (;;) {
    while (pos < line.size() && (IsSpace(line[pos]) || line[pos] == ';')) ++pos;
    if (pos == line.size()) return;
    if (line[pos] != '?') {
      sink.OnError("Unrecognized request '" + Quote(line.substr(pos)) + "'");
      return;
    }
    ++pos;
    if (!ParseCommand(line, &pos, sink)) return;
  }
}

namespace {

// Whether `text` holds whole commands without a line end: it ends in ";"
// and closes every JSON string, object and array it opened. Some clients
// never end their line, and the usual daemon answers them all the same.
bool EndsInWholeCommand(std::string_view text) {
  // `depth` counts '{' and '[' opened outside strings; `escaped` is set after a backslash inside a
  // string, so \" does not close it.
  int depth = 0;
  bool in_string = false, escaped = false;
  char last = 0;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r') last = c;
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  // Example: `?WATCH={"enable":true};` ends in ';' at depth 0 and is complete;
  // `?WATCH={"device":"a;` ends in ';' inside an open string and waits. A stray '}' leaves depth
  // at -1 and also waits.
  return last == ';' && !in_string && depth == 0;
}

}  // namespace

ReadVerdict RequestReader::Feed(std::string_view bytes, RequestSink& sink) {
  for (char c : bytes) {
    if (broken_) break;
    // An LF alone parses as an empty line and yields nothing.
    if (c == '\n') {
      ParseRequestLine(std::string_view(line_, length_), sink);
      length_ = 0;
    } else if (length_ < kMaxRequestLine) {
      line_[length_++] = c;
    } else {
      // The error is sent once; broken_ then skips every later byte, and later calls return kClose
      // with no further error.
      sink.OnError("Request line longer than " + std::to_string(kMaxRequestLine) + " bytes");
      broken_ = true;
    }
  }
  // Checked once, after all of `bytes`, so a chunk such as "?POLL;?VER" waits until its line ends
  // or a later chunk closes the last command.
  if (!broken_ && length_ > 0 && EndsInWholeCommand(std::string_view(line_, length_))) {
    ParseRequestLine(std::string_view(line_, length_), sink);
    length_ = 0;
  }
  return broken_ ? ReadVerdict::kClose : ReadVerdict::kKeep;
}

}  // namespace kvgps

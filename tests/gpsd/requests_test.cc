// Requests as clients send them, well and badly formed, whole or in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gpsd/requests.h"

namespace kvgps {
namespace {

// Writes down what the parser delivered, one string per request or error.
class Recorder : public RequestSink {
 public:
  // Each request becomes one string, so a test can compare a whole line's outcome as one list. For
  // a WATCH with an object, the members are appended in a fixed order, whatever order the client
  // sent them in. For example, {"json":false,"enable":true} becomes "WATCH{ enable=1 json=0 }".
  void OnRequest(const Request& r) override {
    static constexpr const char* kNames[] = {"VERSION", "DEVICES", "WATCH", "POLL"};
    // The cast indexes kNames directly, so this array must follow the order of RequestCommand's
    // values.
    std::string e = kNames[static_cast<int>(r.command)];
    // A bare ?WATCH leaves hasObject false and records only "WATCH". This is how the cases tell
    // "?WATCH;" from "?WATCH={}", which gives "WATCH{ }".
    if (r.command == RequestCommand::kWatch && r.watch.hasObject) {
      // Members the parser left unset are not printed, so "enable=0" appears only when the client
      // really sent false.
      const auto flag = [&](const char* name, const std::optional<bool>& v) {
        if (v) e += std::string(" ") + name + (*v ? "=1" : "=0");
      };
      e += "{";
      flag("enable", r.watch.enable);
      flag("json", r.watch.json);
      flag("nmea", r.watch.nmea);
      // raw is printed as a number. The cases show that true and false arrive here as 1 and 0.
      if (r.watch.raw) e += " raw=" + std::to_string(*r.watch.raw);
      if (r.watch.device) e += " device=" + *r.watch.device;
      e += " }";
    }
    events.push_back(e);
  }
  // Errors go into the same list as requests, so the tests check the order of both together.
  void OnError(std::string_view message) override {
    events.push_back("ERROR " + std::string(message));
  }
  std::vector<std::string> events;
};

// A fresh Recorder for each call keeps one case's events out of the next.
std::vector<std::string> Parse(std::string_view line) {
  Recorder r;
  ParseRequestLine(line, r);
  return r.events;
}

using Events = std::vector<std::string>;

// Spaces, tabs, a trailing '\r' and a missing final ';' are all accepted, and empty segments give
// no event. Unknown WATCH members are ignored while the known ones still apply. A repeated member
// keeps its last value, so "raw":1,"raw":0 gives raw=0.
TEST(RequestsTest, CommandsAndSpacing) {
  struct Case {
    const char* line;
    Events expected;
  } cases[] = {
      {"?VERSION;", {"VERSION"}},
      {"?VERSION", {"VERSION"}},
      {"  ?DEVICES ;  ?POLL;\r", {"DEVICES", "POLL"}},
      {"?VERSION;?VERSION;", {"VERSION", "VERSION"}},
      {"", {}},
      {" ; ;", {}},
      {"?WATCH;", {"WATCH"}},
      {"?WATCH={}", {"WATCH{ }"}},
      {R"(?WATCH={"enable":true,"json":true})", {"WATCH{ enable=1 json=1 }"}},
      {"?WATCH = { \"json\" : false ,\t\"enable\" : true } ;?POLL;",
       {"WATCH{ enable=1 json=0 }", "POLL"}},
      {R"(?WATCH={"nmea":true,"raw":2})", {"WATCH{ nmea=1 raw=2 }"}},
      {R"(?WATCH={"raw":true})", {"WATCH{ raw=1 }"}},
      {R"(?WATCH={"raw":false})", {"WATCH{ raw=0 }"}},
      {R"(?WATCH={"raw":1,"raw":0})", {"WATCH{ raw=0 }"}},
      {R"(?WATCH={"device":"/dev/ttyUSB0","enable":true})",
       {"WATCH{ enable=1 device=/dev/ttyUSB0 }"}},
      {R"(?WATCH={"device":"\/dev\/tty\u0041\""})", {"WATCH{ device=/dev/ttyA\" }"}},
      // Members the engine does not offer, and ones newer clients may add.
      {R"(?WATCH={"scaled":true,"pps":false,"split24":true,"timing":false,"json":true})",
       {"WATCH{ json=1 }"}},
      {R"(?WATCH={"remote":"x","future":12.5e-1,"other":null,"n":-3})", {"WATCH{ }"}},
  };
  // The streamed line names the failing case in the report.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.line), c.expected) << c.line;
}

// An unrecognized request ends the parsing of its line. Its text and all the rest are quoted in
// the error, so ?POLL after ?FOO is never reported, and a quote longer than 32 characters is cut
// and ends in "...". raw accepts only the integers 0, 1 and 2, so 1.0 and an overflowing number
// fail the range check rather than as malformed numbers. A byte above 0x7f, or a NUL (kept by the
// explicit length of 10), rejects the whole line, including the ?VERSION before it.
TEST(RequestsTest, FaultsAreNamed) {
  struct Case {
    std::string line;
    Events expected;
  } cases[] = {
      {"?FOO;", {"ERROR Unrecognized request '?FOO;'"}},
      {"?version;", {"ERROR Unrecognized request '?version;'"}},
      {"?VERSIONS;", {"ERROR Unrecognized request '?VERSIONS;'"}},
      {"?", {"ERROR Unrecognized request '?'"}},
      {"hello", {"ERROR Unrecognized request 'hello'"}},
      {"?VERSION;?FOO;?POLL;", {"VERSION", "ERROR Unrecognized request '?FOO;?POLL;'"}},
      {"?" + std::string(100, 'A'),
       {"ERROR Unrecognized request '?" + std::string(32, 'A') + "...'"}},
      {"?VERSION 1", {"ERROR Unexpected '1' after ?VERSION"}},
      {"?POLL={}", {"ERROR ?POLL takes no argument"}},
      {"?WATCH={} x", {"ERROR Unexpected 'x' after ?WATCH"}},
      {"?WATCH=", {"ERROR Invalid WATCH: expected '{'"}},
      {"?WATCH=[]", {"ERROR Invalid WATCH: expected '{'"}},
      {R"(?WATCH={"enable":true)", {"ERROR Invalid WATCH: expected ',' or '}'"}},
      {R"(?WATCH={"enable":true,})", {"ERROR Invalid WATCH: expected a member name"}},
      {"?WATCH={enable:true}", {"ERROR Invalid WATCH: expected a member name"}},
      {R"(?WATCH={"enable" true})", {"ERROR Invalid WATCH: expected ':' after a member name"}},
      {R"(?WATCH={"enable":})", {"ERROR Invalid WATCH: expected a value"}},
      {R"(?WATCH={"enable":tru})", {"ERROR Invalid WATCH: expected a value"}},
      {R"(?WATCH={"device":"/dev)", {"ERROR Invalid WATCH: unterminated string"}},
      {R"(?WATCH={"device":"\)", {"ERROR Invalid WATCH: unterminated string"}},
      {R"(?WATCH={"device":"\u00e9"})", {"ERROR Invalid WATCH: unsupported escape in a string"}},
      {R"(?WATCH={"device":"\u00"})", {"ERROR Invalid WATCH: unsupported escape in a string"}},
      {R"(?WATCH={"device":"\x"})", {"ERROR Invalid WATCH: unsupported escape in a string"}},
      {R"(?WATCH={"device":"a\nb"})", {"ERROR Invalid WATCH: unsupported escape in a string"}},
      {R"(?WATCH={"device":"\u001f"})", {"ERROR Invalid WATCH: unsupported escape in a string"}},
      {"?WATCH={\"device\":\"a\tb\"}", {"ERROR Invalid WATCH: control character in a string"}},
      {R"(?WATCH={"device":""})", {"ERROR Invalid WATCH: 'device' must be a device path"}},
      {R"(?WATCH={"device":true})", {"ERROR Invalid WATCH: 'device' must be a device path"}},
      {R"(?WATCH={"enable":1})", {"ERROR Invalid WATCH: 'enable' must be true or false"}},
      {R"(?WATCH={"json":"true"})", {"ERROR Invalid WATCH: 'json' must be true or false"}},
      {R"(?WATCH={"pps":1})", {"ERROR Invalid WATCH: 'pps' must be true or false"}},
      {R"(?WATCH={"raw":3})", {"ERROR Invalid WATCH: 'raw' must be 0, 1 or 2"}},
      {R"(?WATCH={"raw":-1})", {"ERROR Invalid WATCH: 'raw' must be 0, 1 or 2"}},
      {R"(?WATCH={"raw":1.0})", {"ERROR Invalid WATCH: 'raw' must be 0, 1 or 2"}},
      {R"(?WATCH={"raw":100000000000000000001})", {"ERROR Invalid WATCH: 'raw' must be 0, 1 or 2"}},
      {R"(?WATCH={"raw":-})", {"ERROR Invalid WATCH: malformed number"}},
      {R"(?WATCH={"raw":1.})", {"ERROR Invalid WATCH: malformed number"}},
      {R"(?WATCH={"raw":1e})", {"ERROR Invalid WATCH: malformed number"}},
      {R"(?WATCH={"x":{"enable":true}})",
       {"ERROR Invalid WATCH: objects and arrays are not accepted as values"}},
      {std::string("?VERSION;\x80"), {"ERROR Request is not ASCII text"}},
      {std::string("?VERSION;\0", 10), {"ERROR Request is not ASCII text"}},
  };
  // Each case gets its own Parse, so a fault in one cannot hide another.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.line), c.expected) << c.line;
}

// The same byte stream is fed whole, a byte at a time, two at a time and in pieces of 7 that cut
// through tokens. Every split must give the same events in the same order. Blank lines and "\r\n"
// endings give no event, and the unknown request does not stop later lines.
TEST(RequestsTest, LinesSplitAndMergedAnywhere) {
  const std::string stream =
      "?VERSION;\r\n?WATCH={\"enable\":true,\"json\":true}\n\n?FOO;\n?POLL;\n?DEV";
  const Events expected = {"VERSION", "WATCH{ enable=1 json=1 }",
                           "ERROR Unrecognized request '?FOO;'", "POLL"};
  for (size_t chunk : {stream.size(), size_t{1}, size_t{2}, size_t{7}}) {
    RequestReader reader;
    Recorder r;
    for (size_t i = 0; i < stream.size(); i += chunk) {
      // substr clamps the last piece when fewer than chunk bytes remain.
      EXPECT_EQ(reader.Feed(std::string_view(stream).substr(i, chunk), r), ReadVerdict::kKeep);
    }
    EXPECT_EQ(r.events, expected) << "chunks of " << chunk;
    // The unfinished "?DEV" waits for the rest of its line.
    reader.Feed("ICES;\n", r);
    EXPECT_EQ(r.events.back(), "DEVICES");
  }
}

// A command is handled as soon as a ';' ends it, without waiting for a line end, but only when
// that ';' lies outside a string, object or array. For example, "a;" inside the device string
// waits, and the next read completes it as device "a;b".
TEST(RequestsTest, WholeCommandsNeedNoLineEnd) {
  struct Case {
    std::vector<const char*> reads;
    Events expected;
  } cases[] = {
      {{"?POLL;"}, {"POLL"}},
      {{"?WATCH={\"enable\":true};  "}, {"WATCH{ enable=1 }"}},
      {{"?VERSION;?PO", "LL;"}, {"VERSION", "POLL"}},
      // Not yet whole: an open string, object or array, or no ";" at all.
      {{"?WATCH={\"device\":\"a;"}, {}},
      {{"?WATCH={\"enable\":true;"}, {}},
      {{"?WATCH={\"device\":[;"}, {}},
      {{"?POLL"}, {}},
      {{"?WATCH={\"device\":\"a;", "b\"};"}, {"WATCH{ device=a;b }"}},
  };
  for (const Case& c : cases) {
    RequestReader reader;
    Recorder r;
    // Each element of reads is a separate Feed call.
    for (const char* read : c.reads) reader.Feed(read, r);
    EXPECT_EQ(r.events, c.expected) << c.reads.front();
  }
}

TEST(RequestsTest, AnOverlongLineClosesTheClient) {
  // The message spells 1024, so this test holds only while kMaxRequestLine has that value.
  const std::string tooLong = "ERROR Request line longer than 1024 bytes";
  // The longest line still passes.
  {
    RequestReader reader;
    Recorder r;
    // "?VERSION;" is 9 bytes, so the line before "\n" is exactly kMaxRequestLine bytes long.
    const std::string line = "?VERSION;" + std::string(kMaxRequestLine - 9, ' ') + "\n";
    EXPECT_EQ(reader.Feed(line, r), ReadVerdict::kKeep);
    EXPECT_EQ(r.events, Events{"VERSION"});
  }
  // One byte more, whether or not a line end follows, and the client is done.
  for (const std::string& line :
       {"?VERSION;" + std::string(kMaxRequestLine - 8, ' ') + "\n", std::string(1 << 20, 'x')}) {
    RequestReader reader;
    Recorder r;
    const std::string_view bytes(line);
    ReadVerdict verdict = ReadVerdict::kKeep;
    // Only the verdict of the last 64 KiB slice is kept and checked.
    for (size_t i = 0; i < bytes.size(); i += 65536)
      verdict = reader.Feed(bytes.substr(i, 65536), r);
    EXPECT_EQ(verdict, ReadVerdict::kClose);
    // A reader once closed stays closed: later input, even a valid request, gives kClose, no event
    // and no second error.
    EXPECT_EQ(reader.Feed("\n?VERSION;\n", r), ReadVerdict::kClose);
    EXPECT_EQ(r.events, Events{tooLong});
  }
}

}  // namespace
}  // namespace kvgps

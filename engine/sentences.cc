/*
 * Builds the engine's proprietary KVN sentences and gathers the machine facts that sentence 101
 * reports. Each builder assembles the text up to its closing "*", and Finish then appends the
 * checksum and line end. Wide strings reach the text through Narrow, which caps them at
 * kFieldBytes unless a caller passes a larger limit. BuildSentence reads the platform facts again
 * each time it builds sentence 101.
 */
#include "engine/sentences.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/protocol/nmea_text.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// Every wide field becomes at most this many bytes of 8-bit text.
constexpr size_t kFieldBytes = 128;
// Sizes Narrow's buffer; LogPathText asks for one byte more than this, which is exactly the
// buffer's size.
constexpr size_t kLogPathBytes = 256;

std::string Narrow(std::u16string_view wide, size_t limit = kFieldBytes) {
  char buf[kLogPathBytes + 1];
  // The limit is clamped to the buffer, so no caller can make WideToNarrow write past it.
  size_t n = WideToNarrow(wide, buf, limit < sizeof buf ? limit : sizeof buf);
  return std::string(buf, n);
}

// "yymmdd" and "hhmmss.mmm".
std::string Date(const SYSTEMTIME& t) {
  char year[16];
  snprintf(year, sizeof year, "%.4d", t.wYear);
  char rest[16];
  snprintf(rest, sizeof rest, "%.2d%.2d", t.wMonth, t.wDay);
  // year + 2 skips the century digits, leaving the two-digit year that yymmdd needs.
  return std::string(year + 2) + rest;
}

std::string Time(const SYSTEMTIME& t) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.2d%.2d%.2d.%.3d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

std::string FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
  return line;
}

// The platform's processor-type numbers for the architectures we run on.
int ProcessorType(const char* machine) {
  struct Row {
    const char* prefix;
    int type;
  };
  static const Row kRows[] = {
      {"x86_64", 8664}, {"i686", 586},     {"i586", 586}, {"i486", 486},
      {"i386", 386},    {"aarch64", 2577}, {"arm", 2577},
  };
  for (const Row& row : kRows) {
    if (strncmp(machine, row.prefix, strlen(row.prefix)) == 0) return row.type;
  }
  return 0;
}

void Finish(std::string* out) {
  size_t len = out->size();
  // Reserves four bytes after the "*" for what AppendNmeaChecksum writes, then trims the string to
  // the length it returns.
  out->resize(len + 4);
  out->resize(AppendNmeaChecksum(out->data(), len));
}

std::string RecorderText(const PlatformFacts& f) {
  return "$PKVN101," + f.platform_type + "," + f.oem_info + "," + std::to_string(f.processor_type) +
         "," + std::to_string(f.os_major) + "." + std::to_string(f.os_minor) + "*";
}

}  // namespace

PlatformFacts ReadPlatformFacts() {
  PlatformFacts facts{};
  utsname u{};
  if (uname(&u) == 0) {
    facts.platform_type = u.sysname;
    facts.processor_type = ProcessorType(u.machine);
    // Only the first two numbers of the release are parsed; any that sscanf cannot read stay 0
    // from the value-initialised facts.
    sscanf(u.release, "%d.%d", &facts.os_major, &facts.os_minor);
  }
  std::string vendor = FirstLine("/sys/devices/virtual/dmi/id/sys_vendor");
  std::string product = FirstLine("/sys/devices/virtual/dmi/id/product_name");
  // Joins maker and model with a space, or takes whichever one is not empty.
  facts.oem_info = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
  if (facts.oem_info.empty()) facts.oem_info = FirstLine("/proc/device-tree/model");
  // Commas and stars would break the sentence apart.
  for (std::string* s : {&facts.platform_type, &facts.oem_info}) {
    for (char& c : *s) {
      if (c == ',' || c == '*' || c == '$' || c < ' ') c = ' ';
    }
    // Each field is cut to kFieldBytes - 1 bytes, after the separators were blanked.
    if (s->size() > kFieldBytes - 1) s->resize(kFieldBytes - 1);
  }
  return facts;
}

std::string LogPathText(std::u16string_view path) { return Narrow(path, kLogPathBytes + 1); }

void BuildRecorderSentence(const PlatformFacts& facts, std::string* out) {
  *out = RecorderText(facts);
  Finish(out);
}

void BuildSentence(const EngineState& state, int id, const char* text, std::string* out) {
  out->clear();
  switch (id) {
    case kSentenceRecorder:
      *out = RecorderText(ReadPlatformFacts());
      break;
    case kSentenceEngine:
      *out = "$PKVN102,GPS Engine," + std::to_string(ENGINE_BUILD) + "," +
             Narrow(state.device_model) + "," + Narrow(state.device_option) + "*";
      break;
    case kSentenceTime: {
      SYSTEMTIME utc, local;
      GetSystemTime(&utc);
      GetLocalTime(&local);
      *out =
          "$PKVN103," + Date(utc) + "," + Time(utc) + "," + Date(local) + "," + Time(local) + "*";
      break;
    }
    case kSentenceLogPath:
      *out = std::string("$PKVN104,") + (text ? text : "") + "*";
      break;
    case kSentenceText:
      *out = std::string("$PKVN100,") + (text ? text : "") + "*";
      break;
    default:
      *out = "$PKVN100," + std::to_string(id) + "*";
      break;
  }
  Finish(out);
}

}  // namespace kvgps

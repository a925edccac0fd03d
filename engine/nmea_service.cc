/*
 * Starts, restarts and stops the engine's NMEA share from the EngineState settings.
 * StartNmeaService clamps the port count and rejects TCP ports above 16 bits. It starts the share
 * only when some output is asked for, registers it as a fix observer and announces its TCP port
 * when it has one. StopNmeaService withdraws the announcement, reports drops per port, then
 * releases the share. Every problem goes to standard error and the event log through SayOnce.
 */
#include "engine/nmea_service.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/text.h"

namespace kvgps {

namespace {

void SayOnce(const std::string& text) {
  fprintf(stderr, "kvgpseng: %s\n", text.c_str());
  LogEvent("nmea " + text);
}

std::string AnnouncedName() {
  char host[256] = {};
  // One byte less than the buffer, so the name stays terminated even when gethostname truncates
  // it; an empty name falls back to a generic phrase.
  gethostname(host, sizeof host - 1);
  return std::string("GPS engine on ") + (host[0] ? host : "this machine");
}

}  // namespace

void StartNmeaService(EngineState* s) {
  NmeaShare::Options options;
  // Asking for more than kMaxVirtualPorts opens the maximum, and the warning below says so.
  options.virtual_ports = static_cast<int>(std::min<uint32_t>(s->virtual_ports, kMaxVirtualPorts));
  if (s->virtual_ports > kMaxVirtualPorts) {
    SayOnce("\"VirtualPorts\" " + std::to_string(s->virtual_ports) + " is more than " +
            std::to_string(kMaxVirtualPorts) + "; " + std::to_string(kMaxVirtualPorts) +
            " are opened");
  }
  // A value such as 70000 does not fit 16 bits and turns the stream off; 0 means no stream was
  // asked for.
  if (s->nmea_tcp_port > 0xFFFF) {
    SayOnce("the NMEA stream is off: \"NmeaTcpPort\" " + std::to_string(s->nmea_tcp_port) +
            " is no TCP port");
  } else if (s->nmea_tcp_port != 0) {
    options.tcp = true;
    options.tcp_port = static_cast<uint16_t>(s->nmea_tcp_port);
  }
  options.socket_path = ToUtf8(s->nmea_socket);
  // With nothing asked for there is no share, no observer and no announcement.
  if (options.virtual_ports == 0 && !options.tcp && options.socket_path.empty()) return;

  std::vector<std::string> problems;
  s->nmea_share = NmeaShare::Start(options, &problems);
  for (const std::string& problem : problems) SayOnce(problem);
  if (!s->nmea_share) return;
  s->observers.Add(s->nmea_share.get());
  // Uses the port the share reports; 0 means it has no TCP stream.
  if (const uint16_t port = s->nmea_share->tcp_port()) {
    std::string why_not;
    s->nmea_announcer = ServiceAnnouncer::Start(AnnouncedName(), port, &why_not);
    if (!s->nmea_announcer) {
      SayOnce("the NMEA stream on port " + std::to_string(port) + " runs unannounced: " + why_not);
    }
  }
}

void RestartNmeaFeed(EngineState* s) {
  if (s->nmea_share) s->nmea_share->Restart();
}

void StopNmeaService(EngineState* s) {
  s->nmea_announcer.reset();
  if (!s->nmea_share) return;
  // What slow readers lost, for whoever wonders why a program saw gaps.
  for (int i = 0; i < static_cast<int>(s->nmea_share->terminals().size()); ++i) {
    if (const uint64_t dropped = s->nmea_share->dropped(i)) {
      SayOnce(VirtualPortName(i) + ": " + std::to_string(dropped) +
              " batches of sentences dropped for a reader that did not keep up");
    }
  }
  s->nmea_share.reset();
}

}  // namespace kvgps

/*
 * Connects the engine's state to its JSON service. StartJsonService creates the service from the
 * "GpsdPort" setting and registers it as a fix observer. AnnounceDevice describes the running
 * receiver to it after each change, and StopJsonService destroys it.
 */
#include "engine/json_service.h"

#include <cstdio>
#include <string>

#include "engine/devices/model_table.h"
#include "engine/devices/port_list.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"
#include "platform/active_drivers.h"
#include "platform/event_log.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// Problems go both to standard error, prefixed with the program's name, and to the event log.
void SayOnce(const std::string& text) {
  fprintf(stderr, "kvgpseng: %s\n", text.c_str());
  LogEvent("service " + text);
}

ServiceDevice DescribeDevice(const EngineState& s) {
  ServiceDevice device;
  // The path defaults to the user's device option, or to the model name when none is set; a serial
  // port found below replaces it.
  device.path = ToUtf8(s.device_option.empty() ? s.device_model : s.device_option);
  const GPSModel* model = FindModel(s.device_model);
  // An unknown model gets a path alone: no driver, the mean sea level datum and bps 0.
  if (!model) return device;
  switch (model->protocol) {
    case ProtocolKind::kNmea:
      device.driver = NMEAProtocol::kName;
      break;
    case ProtocolKind::kSirfBinary:
      // Positions come from the receiver's earth-centred solution, whose
      // height is above the ellipsoid.
      device.driver = SiRFBinaryProtocol::kName;
      device.datum = AltitudeDatum::kEllipsoid;
      break;
    case ProtocolKind::kNone:
      device.driver = ToUtf8(s.device_model);
      break;
  }
  const bool serial = model->device_class == DeviceClass::kSerial ||
                      model->device_class == DeviceClass::kExpansionPack;
  device.bps = serial ? model->baud : 0;
  // Programs of the usual daemon show the host's device ("/dev/ttyUSB0");
  // the port's COM name goes beside it.
  std::u16string com;
  if (model->device_class == DeviceClass::kSerial) {
    PortList ports;
    // If the port list cannot be built, or the option names no port in it, there is no COM name
    // and the path stays as set above.
    if (!ports.Build() || ports.FindPort(s.device_option, &com) < 0) com.clear();
  } else if (model->device_class == DeviceClass::kExpansionPack) {
    FindExpansionPackPort(&com);
  }
  if (const std::string host = com.empty() ? std::string() : DevicePathOf(com); !host.empty()) {
    device.path = host;
    device.subtype = ToUtf8(com);
  }
  return device;
}

}  // namespace

void StartJsonService(EngineState* s) {
  if (s->gpsd_port == 0) return;
  // The setting is wider than a TCP port: a value such as 70000 is refused and the service stays
  // off.
  if (s->gpsd_port > 0xFFFF) {
    SayOnce("the JSON service is off: \"GpsdPort\" " + std::to_string(s->gpsd_port) +
            " is no TCP port");
    return;
  }
  GpsdService::Options options;
  options.port = static_cast<uint16_t>(s->gpsd_port);
  options.release = std::to_string(ENGINE_BUILD);
  options.rev = "kvgpseng " + options.release;
  std::string error;
  s->json_service = GpsdService::Start(options, &error);
  if (!s->json_service) {
    SayOnce(error + "; the engine runs without it");
    return;
  }
  s->observers.Add(s->json_service.get());
}

void AnnounceDevice(EngineState* s) {
  if (!s->json_service) return;
  if (s->device) {
    s->json_service->SetDevice(DescribeDevice(*s));
  } else {
    s->json_service->SetDevice(std::nullopt);
  }
}

void StopJsonService(EngineState* s) { s->json_service.reset(); }

}  // namespace kvgps

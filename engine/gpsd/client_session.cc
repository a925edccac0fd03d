/*
 * Answers one Receive call: an Answerer holding the caller's view, the session's watch state and
 * the output string is handed to the request reader. The reader's OnRequest and OnError callbacks
 * append each report to that one string.
 */
#include "engine/gpsd/client_session.h"

#include <span>

namespace kvgps {

namespace {

// Answers the requests of one Receive call.
class Answerer : public RequestSink {
 public:
  Answerer(const ServiceView& view, WatchState* watch, std::string* out)
      : view_(view), watch_(watch), out_(out) {}

  void OnRequest(const Request& request) override {
    // The view holds at most one receiver, so the list is a span of one or an empty span; with
    // none configured, DEVICES lists nothing.
    const std::span<const ReportDevice> devices =
        view_.device != nullptr ? std::span(view_.device, 1) : std::span<const ReportDevice>();
    switch (request.command) {
      case RequestCommand::kVersion:
        ClientSession::Greet(view_, out_);
        break;
      case RequestCommand::kDevices:
        AppendDevicesReport(devices, out_);
        break;
      case RequestCommand::kWatch:
        watch_->Apply(request.watch, devices, out_);
        break;
      case RequestCommand::kPoll:
        // Without a receiver, POLL gets no fix and an empty device, so it reports itself inactive.
        AppendPollReport(view_.device != nullptr ? view_.fix : nullptr,
                         view_.device != nullptr ? *view_.device : ReportDevice{}, view_.nowMs,
                         out_, view_.sky);
        break;
    }
  }

  void OnError(std::string_view message) override { AppendErrorReport(message, out_); }

 private:
  const ServiceView& view_;
  WatchState* const watch_;
  std::string* const out_;
};

}  // namespace

void ClientSession::Greet(const ServiceView& view, std::string* out) {
  AppendVersionReport(view.release, view.rev, out);
}

ReadVerdict ClientSession::Receive(std::string_view bytes, const ServiceView& view,
                                   std::string* out) {
  Answerer answerer(view, &watch_, out);
  return reader_.Feed(bytes, answerer);
}

}  // namespace kvgps

// With --json: the workers' events as they wrote them, each with its port
// first, and a summary object at the end.
#include "app/gang/view.h"
#include "shell/json.h"

namespace kestovane {

std::string EventWithPort(const JsonValue& event, const std::string& port) {
  if (event.kind != JsonValue::Kind::Object) return event.source;
  // The parent's name for the port wins: a worker given a device path knows
  // its port only by the name it stands in for.
  std::string line = "{\"port\":" + JsonQuoted(port);
  for (const auto& [key, value] : event.members)
    if (key != "port") line += "," + JsonQuoted(key) + ":" + value.source;
  return line + "}";
}

namespace {

class JsonView : public GangView {
 public:
  JsonView(const GangOptions& o, std::vector<PortRun>& runs) : GangView(o, runs) {}

  void Event(size_t port, const PortRun&, const JsonValue& event) override {
    if (Gone()) return;
    std::fprintf(out_, "%s\n", EventWithPort(event, runs_[port].port).c_str());
    std::fflush(out_);
  }

 protected:
  void WriteSummary(int code, bool stopped) override {
    std::string ports;
    for (const PortRun& r : runs_)
      ports += std::string(ports.empty() ? "" : ",") + "{\"port\":" + JsonQuoted(r.port) +
               ",\"exit_code\":" + std::to_string(r.exitCode) + ",\"text\":" + JsonQuoted(r.result) +
               ",\"programmed\":" + std::to_string(r.devicesOk) + ",\"failed\":" + std::to_string(r.devicesFailed) +
               "}";
    std::fprintf(out_, "{\"event\":\"summary\",\"exit_code\":%d,\"stopped\":%s,\"ports\":[%s]}\n", code,
                 stopped ? "true" : "false", ports.c_str());
  }
};

}  // namespace

std::unique_ptr<GangView> MakeJsonView(const GangOptions& o, std::vector<PortRun>& runs) {
  return std::make_unique<JsonView>(o, runs);
}

}  // namespace kestovane

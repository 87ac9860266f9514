// qv-emulator: an emulated scanner on a loopback TCP port, reached through the scan link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "link_server.h"

namespace {

// Turns the command line into a scenario and limits, builds one emulated device, opens the
// listener and then serves connections one at a time. The same device object is handed to each
// connection. The device file and the port file are written only after the listener is open,
// because they carry the port it reports; if either fails, the program ends before accepting
// anybody. Exit code 2 means bad arguments or a scenario that didn't load, 1 a failure to listen
// or to write a file.
void usage() {
  std::fprintf(stderr,
               "usage: qv-emulator [--scenario FILE] [--port N] [--port-file PATH] [--home DIR]\n"
               "                   [--log PATH] [--connections N] [--idle-timeout SECONDS]\n");
}

// Writes text to path through a private temporary file in the same folder.
bool write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".XXXXXX";
  // mkstemp fills in the X's in place, so from here tmp holds the real name that rename and unlink
  // need.
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  // close runs even after a short write, so the descriptor is released, and its own failure also
  // counts.
  ok = close(fd) == 0 && ok;
  // Renaming within one folder replaces path in one step: a host polling for it sees no
  // half-written text.
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool make_dir(const std::string& d) { return mkdir(d.c_str(), 0700) == 0 || errno == EEXIST; }

// HOME/Documents/XRL/XRL.json naming this emulator.
bool write_device_file(const std::string& home, const qvemu::Scenario& s, uint16_t port) {
  std::string docs = home + "/Documents", xrl = docs + "/XRL";
  // mkdir creates a single level, so Documents must come before XRL, and home itself must exist.
  if (!make_dir(docs) || !make_dir(xrl)) return false;
  char text[1024];
  std::snprintf(text, sizeof text,
                "{ \"VendorName\": \"%s\", \"ProductName\": \"%s\", \"SerialNo\": \"%s\", "
                "\"VID\": \"0x%04X\", \"PID\": \"0x%04X\", \"IpAddr\": \"127.0.0.1\", \"ScSiPort\": %u, "
                "\"DeviceType\": 0 }\n",
                s.vendor.c_str(), s.model.c_str(), s.serial.c_str(), s.usb_vendor, s.usb_product, port);
  return write_file(xrl + "/XRL.json", text);
}

// Parses a decimal within lo..hi inclusive. Trailing characters are refused ("80x" stops at x),
// and *out keeps its default on failure.
bool number(const char* s, long lo, long hi, long* out) {
  char* e = nullptr;
  errno = 0;
  long v = std::strtol(s, &e, 10);
  if (errno || *e || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path, port_file, home, log_path;
  long port = 0, connections = 0, idle = 120;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = v != nullptr;
    if (a == "--scenario" && ok) scenario_path = v;
    else if (a == "--port-file" && ok) port_file = v;
    else if (a == "--home" && ok) home = v;
    else if (a == "--log" && ok) log_path = v;
    else if (a == "--port" && ok) ok = number(v, 0, 65535, &port);
    else if (a == "--connections" && ok) ok = number(v, 0, 1000000, &connections);
    else if (a == "--idle-timeout" && ok) ok = number(v, 1, 86400, &idle);
    else ok = false;
    if (!ok) {
      usage();
      return 2;
    }
    ++i;
  }
  qvemu::Scenario sc;
  std::string err;
  if (!scenario_path.empty() && !qvemu::load_scenario(scenario_path, &sc, &err)) {
    std::fprintf(stderr, "qv-emulator: %s\n", err.c_str());
    return 2;
  }
  if (sc.sheets.empty()) sc.sheets.push_back(qvemu::SheetPlan{});
  // The command line wins over the scenario's own log path; this has to happen before sc is moved
  // into the device.
  if (!log_path.empty()) sc.log_path = log_path;
  // The device is built before the port is announced: a host that connects as soon
  // as the port file or the device file names the port is greeted at once, however
  // many sheets the scenario lays in the feeder.
  qvemu::Device dev(std::move(sc));
  qvemu::LinkListener listener;
  if (!listener.open(uint16_t(port), &err)) {
    std::fprintf(stderr, "qv-emulator: %s\n", err.c_str());
    return 1;
  }
  if (!home.empty() && !write_device_file(home, dev.scenario(), listener.port())) {
    std::fprintf(stderr, "qv-emulator: cannot write the device file under %s\n", home.c_str());
    return 1;
  }
  if (!port_file.empty() && !write_file(port_file, std::to_string(listener.port()) + "\n")) {
    std::fprintf(stderr, "qv-emulator: cannot write %s\n", port_file.c_str());
    return 1;
  }
  std::fprintf(stderr, "qv-emulator: listening on 127.0.0.1:%u\n", listener.port());
  // A limit of 0 means no limit.
  for (long served = 0; connections == 0 || served < connections; ++served) {
    // The option's upper bound of 86400 s gives 86,400,000 ms, which still fits a 32-bit int.
    int fd = listener.accept_one(int(idle * 1000));
    if (fd < 0) {
      std::fprintf(stderr, "qv-emulator: no connection for %ld s, stopping\n", idle);
      break;
    }
    qvemu::serve_link_connection(fd, dev, int(idle * 1000));
  }
  return 0;
}

#include "opener.h"

#include <cstdlib>

#include "netport.h"
#include "numbers.h"
#include "serial.h"

namespace wavlift {
namespace {

// Sets what a name opens: a port on the network or a serial device.
void aim(const std::string& name, PortSpec* spec) {
  spec->target = name;
  if (!isNetworkName(name)) {
    spec->kind = PortSpec::kSerial;
    return;
  }
  spec->kind = parseNetworkAddress(name, &spec->address, &spec->problem) ? PortSpec::kNetwork
                                                                         : PortSpec::kInvalid;
}

}  // namespace

PortSpec readPortArgument(const std::string& arg) {
  PortSpec spec;
  if (isNetworkName(arg) || isDeviceName(arg)) {
    spec.byNumber = false;
    aim(arg, &spec);
    spec.shown = arg;
    return spec;
  }
  spec.comNum = readInt16(arg.c_str()) - 1;
  spec.inRange = spec.comNum >= 0 && spec.comNum <= 3;
  if (!spec.inRange) spec.comNum = 0;
  const std::string com = "COM" + std::to_string(spec.comNum + 1);
  const char* chosen = std::getenv(("WAVLIFT_" + com).c_str());
  aim(chosen && *chosen ? chosen : defaultDevice(spec.comNum), &spec);
  spec.shown = spec.target == com ? com : com + " (" + spec.target + ")";
  return spec;
}

bool checkPort(const PortSpec& spec, int transferSpeed, std::string* err) {
  if (spec.kind == PortSpec::kInvalid) {
    *err = spec.problem;
    return false;
  }
  if (spec.kind != PortSpec::kNetwork || spec.address.rfc2217 || transferSpeed == kSetUpSpeed)
    return true;
  *err = spec.target + " cannot change the line's speed; use --baud " +
         std::to_string(kSetUpSpeed) + " or an RFC 2217 server";
  return false;
}

std::unique_ptr<Port> openPort(const PortSpec& spec, std::string* err) {
  switch (spec.kind) {
    case PortSpec::kSerial:
      return openSerialPort(spec.target, err);
    case PortSpec::kNetwork:
      return openNetworkPort(spec.address, err);
    case PortSpec::kInvalid:
      break;
  }
  *err = spec.problem;
  return nullptr;
}

}  // namespace wavlift

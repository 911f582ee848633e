/*
 * Turns the text of a port argument into a PortChoice, and a PortChoice into an open Session.
 * readPortArgument settles the kind of port and reports no error itself: a name that fails to
 * parse becomes kInvalid with its reason in problem. checkPort and openSession turn that into a
 * message, so a choice can be carried around before anyone looks at it. Failures of both end with
 * byNumber's hint, which is empty for a port given by name.
 */
#include "opener.h"

#include <cstdlib>

#include "lanline.h"
#include "netport.h"
#include "numbers.h"
#include "rawsocket.h"
#include "resource.h"
#include "serial.h"
#include "serialline.h"
#include "vxi11.h"

namespace wavlift {
namespace {

// Sets what a name opens: an instrument on the LAN, a port on the network
// or a serial device.
void aim(const std::string& name, PortChoice* choice) {
  choice->target = name;
  // LAN names are tested before network names, and what neither test claims is taken as a serial
  // device without further checks here.
  if (isLanName(name)) {
    choice->kind = parseLanName(name, &choice->lan, &choice->problem) ? PortChoice::kLan
                                                                      : PortChoice::kInvalid;
    return;
  }
  if (!isNetworkName(name)) {
    choice->kind = PortChoice::kSerial;
    return;
  }
  choice->kind = parseNetworkAddress(name, &choice->address, &choice->problem)
                     ? PortChoice::kNetwork
                     : PortChoice::kInvalid;
}

// A port chosen by number opens a device the user may never have named: a
// failure to use it says which port that is and what changes it.
std::string byNumber(const PortChoice& choice) {
  if (!choice.byNumber) return "";
  const std::string com = "COM" + std::to_string(choice.comNum + 1);
  const std::string variable = comVariable(choice.comNum);
  // With comNum 1 this gives " (COM2, as WAVLIFT_COM2 sets it)".
  if (choice.fromVariable) return " (" + com + ", as " + variable + " sets it)";
  // On Windows the default device of COM2 is COM2 itself.
  return " (" + (choice.target == com ? "" : com + "; ") + "set " + variable +
         " to open another device)";
}

}  // namespace

PortChoice readPortArgument(const std::string& arg) {
  PortChoice choice;
  if (isLanName(arg) || isNetworkName(arg) || isDeviceName(arg)) {
    choice.byNumber = false;
    aim(arg, &choice);
    choice.shown = arg;
    return choice;
  }
  // comNum counts from 0: "3" gives 2, which is COM3, while "7" gives 6, is out of range and falls
  // back to 0, COM1. inRange keeps the fact that the number was replaced.
  choice.comNum = readInt16(arg.c_str()) - 1;
  choice.inRange = choice.comNum >= 0 && choice.comNum <= 3;
  if (!choice.inRange) choice.comNum = 0;
  const std::string com = "COM" + std::to_string(choice.comNum + 1);
  const char* chosen = std::getenv(comVariable(choice.comNum).c_str());
  // A variable that is set but empty counts as not set, so the default device is used.
  choice.fromVariable = chosen && *chosen;
  aim(choice.fromVariable ? chosen : defaultDevice(choice.comNum), &choice);
  choice.shown = choice.target == com ? com : com + " (" + choice.target + ")";
  return choice;
}

bool checkPort(const PortChoice& choice, int transferSpeed, std::string* err, bool baudGiven) {
  if (choice.kind == PortChoice::kInvalid) {
    *err = choice.problem + byNumber(choice);
    return false;
  }
  if (choice.kind == PortChoice::kLan) {
    if (!baudGiven) return true;
    *err = "--baud: " + choice.target +
           " is an instrument on the LAN, which has no line speed; run without --baud" +
           byNumber(choice);
    return false;
  }
  // Only serial and network ports get this far.
  if (choice.kind != PortChoice::kNetwork || !choice.address.fixedSpeed() ||
      transferSpeed == kSetUpSpeed)
    return true;
  *err = choice.target + " cannot change the line's speed; use --baud " +
         std::to_string(kSetUpSpeed) + " or an RFC 2217 server" + byNumber(choice);
  return false;
}

std::string comVariable(int comNum) { return "WAVLIFT_COM" + std::to_string(comNum + 1); }

std::unique_ptr<Session> openSession(const PortChoice& choice, bool sync, Notes* notes,
                                     std::string* err) {
  if (choice.kind == PortChoice::kLan) {
    std::unique_ptr<LanTransport> lan =
        choice.lan.vxi11 ? openVxi11(choice.lan, err) : openRawSocket(choice.lan, err);
    if (!lan) {
      *err += byNumber(choice);
      return nullptr;
    }
    // The line takes a plain pointer, so it is made before lan is moved into the session, which
    // then receives both.
    auto line = std::make_unique<LanLine>(lan.get());
    return std::make_unique<Session>(std::move(lan), std::move(line), choice.shown, sync, notes);
  }
  std::unique_ptr<SerialPort> port;
  switch (choice.kind) {
    case PortChoice::kSerial:
      port = openSerialPort(choice.target, err);
      break;
    case PortChoice::kNetwork:
      port = openNetworkPort(choice.address, notes, err);
      break;
    // kLan has returned above; kInvalid leaves port null, so the failure branch below adds the
    // hint to its problem.
    case PortChoice::kLan:
    case PortChoice::kInvalid:
      *err = choice.problem;
      break;
  }
  if (!port) {
    *err += byNumber(choice);
    return nullptr;
  }
  auto line = std::make_unique<SerialLine>(port.get());
  return std::make_unique<Session>(std::move(port), std::move(line), choice.shown, sync, notes);
}

}  // namespace wavlift

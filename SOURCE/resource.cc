/*
 * Recognises the names of instruments by prefix or bus keyword and takes them apart into a
 * LanAddress. parseLanName() hands a URL to parseUrl() and all else to parseVisa(); both take the
 * host off the front with takeHost(), then read the remainder as a device or a port. A name that
 * is refused leaves its reason in *err.
 */
#include "resource.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "text.h"

namespace wavlift {
namespace {

bool startsWith(const std::string& s, const char* prefix) {
  return s.size() >= std::strlen(prefix) &&
         asciiLower(s.substr(0, std::strlen(prefix))) == asciiLower(prefix);
}

// The bus keyword of a VISA resource name ("TCPIP", "USB0"), up to its
// first "::": the letters and the board number after them.
std::string busOf(const std::string& name) {
  const size_t sep = name.find("::");
  if (sep == std::string::npos) return "";
  size_t letters = 0;
  while (letters < sep && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
  for (size_t i = letters; i < sep; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return "";
  return letters == 0 ? "" : asciiUpper(name.substr(0, letters));
}

bool validHost(const std::string& host) {
  return !host.empty() && host.find_first_of("/ \t[]") == std::string::npos;
}

// A port number, 1 to 65535, digits only.
bool validPort(const std::string& port) {
  // At most five digits reach std::stol, so it can neither overflow nor throw.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long n = std::stol(port);
  return n >= 1 && n <= 65535;
}

// Takes a host from the front of rest: a name or an IPv4 address up to the
// separator, or an IPv6 address in brackets. *shown is how messages write
// it.
bool takeHost(std::string* rest, const std::string& separator, std::string* host,
              std::string* shown) {
  if (!rest->empty() && (*rest)[0] == '[') {
    const size_t close = rest->find(']');
    // In "[]" the bracket closes at index 1, which is an empty address.
    if (close == std::string::npos || close < 2) return false;
    *host = rest->substr(1, close - 1);
    // An IPv6 address, and after a '%' the zone it is in ("fe80::1%eth0").
    const std::string address = host->substr(0, host->find('%'));
    // The "x" stands in when there is no '%', so that the empty-zone test catches only a name such
    // as "fe80::1%".
    const std::string zone = host->size() > address.size() ? host->substr(address.size() + 1) : "x";
    if (address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
        address.find(':') == std::string::npos || zone.empty() ||
        zone.find_first_of(" \t/[]%") != std::string::npos)
      return false;
    *shown = "[" + *host + "]";
    rest->erase(0, close + 1);
    // The separator is checked but stays at the front of rest, as it does for a host without
    // brackets; the callers skip it themselves.
    return rest->empty() || rest->compare(0, separator.size(), separator) == 0;
  }
  const size_t end = rest->find(separator);
  *host = rest->substr(0, end);
  *shown = *host;
  rest->erase(0, end == std::string::npos ? rest->size() : end);
  return validHost(*host);
}

bool parseVisa(const std::string& name, LanAddress* a, std::string* err) {
  const std::string bus = busOf(name);
  const std::string forms =
      name +
      ": a VISA resource on the LAN is written TCPIP::HOST::INSTR, TCPIP::HOST::DEVICE::INSTR "
      "or TCPIP::HOST::PORT::SOCKET";
  if (bus != "TCPIP") {
    *err = name + ": " +
           (bus == "USB" ? std::string("USB instruments (USBTMC) are not supported yet")
                         : bus + " instruments are not supported; " +
                               "wavlift reaches them on the LAN (TCPIP::) or on RS-232");
    return false;
  }
  // The "::" is certain to be found here, since busOf() gives an empty string without one.
  std::string rest = name.substr(name.find("::") + 2);
  std::string host, shown;
  if (!takeHost(&rest, "::", &host, &shown)) {
    *err = forms;
    return false;
  }
  // What follows the host: "::INSTR", "::DEVICE::INSTR" or "::PORT::SOCKET".
  std::vector<std::string> parts;
  // Each pass takes one "::" and the part behind it: "::inst0::INSTR" gives "inst0" and "INSTR". A
  // trailing "::" adds an empty last part, which matches no kind below and is refused.
  while (!rest.empty()) {
    if (rest.compare(0, 2, "::") != 0) {
      *err = forms;
      return false;
    }
    rest.erase(0, 2);
    const size_t next = rest.find("::");
    parts.push_back(rest.substr(0, next));
    rest.erase(0, next == std::string::npos ? rest.size() : next);
  }
  const std::string kind = parts.empty() ? "" : asciiUpper(parts.back());
  if (kind == "INSTR" && parts.size() <= 2) {
    a->vxi11 = true;
    // With INSTR alone, the device keeps the default from LanAddress.
    if (parts.size() == 2) a->device = parts[0];
    if (asciiLower(a->device).rfind("hislip", 0) == 0) {
      *err = name + ": HiSLIP is not supported yet; the instrument's VXI-11 device (inst0) is";
      return false;
    }
    if (a->device.empty() || a->device.find_first_of(" \t") != std::string::npos) {
      *err = forms;
      return false;
    }
  } else if (kind == "SOCKET" && parts.size() == 2 && validPort(parts[0])) {
    a->vxi11 = false;
    a->port = parts[0];
  } else {
    *err = forms;
    return false;
  }
  a->host = host;
  a->shown = a->vxi11 ? shown : shown + ":" + a->port;
  return true;
}

bool parseUrl(const std::string& name, LanAddress* a, std::string* err) {
  const bool vxi11 = startsWith(name, "vxi11://");
  std::string rest = name.substr(vxi11 ? 8 : 9);
  const std::string form = name + ": an instrument on the LAN is written " +
                           (vxi11 ? "vxi11://HOST or vxi11://HOST/DEVICE" : "socket://HOST:PORT");
  std::string host, shown;
  if (!takeHost(&rest, vxi11 ? "/" : ":", &host, &shown)) {
    *err = form;
    return false;
  }
  a->vxi11 = vxi11;
  if (vxi11) {
    // What is left begins with the slash. No slash keeps the default device, while a slash with
    // nothing behind it is refused.
    if (!rest.empty()) {
      a->device = rest.substr(1);
      if (a->device.empty() || a->device.find_first_of("/ \t") != std::string::npos) {
        *err = form;
        return false;
      }
    }
  } else {
    // The size test comes first because substr(1) throws on an empty string; it also refuses a
    // colon with no port.
    if (rest.size() < 2 || !validPort(rest.substr(1))) {
      *err = form;
      return false;
    }
    a->port = rest.substr(1);
  }
  a->host = host;
  a->shown = vxi11 ? shown : shown + ":" + a->port;
  return true;
}

}  // namespace

// A bus other than TCPIP counts here too; parseVisa() then turns it down with a message of its
// own.
bool isLanName(const std::string& name) {
  return startsWith(name, "vxi11://") || startsWith(name, "socket://") || !busOf(name).empty();
}

bool parseLanName(const std::string& name, LanAddress* address, std::string* err) {
  // Parsing fills a local copy, so *address stays untouched when the name is refused halfway.
  LanAddress a;
  const bool url = startsWith(name, "vxi11://") || startsWith(name, "socket://");
  if (!(url ? parseUrl(name, &a, err) : parseVisa(name, &a, err))) return false;
  *address = a;
  return true;
}

}  // namespace wavlift

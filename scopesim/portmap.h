// The portmapper's client, for the VXI-11 server: program 100000 version
// 2 on 127.0.0.1:111, asked over TCP, each call bounded by a deadline. A
// registration is taken back when the simulator ends; one that a server
// killed without taking it back left behind is replaced, one of a server
// still running is not.
#ifndef SCOPESIM_PORTMAP_H
#define SCOPESIM_PORTMAP_H

#include <cstdint>
#include <string>

namespace scopesim {
namespace portmap {

constexpr uint32_t kProgram = 100000;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kSet = 1;
constexpr uint32_t kUnset = 2;
constexpr uint32_t kGetPort = 3;
constexpr uint32_t kTcp = 6;
constexpr uint16_t kPort = 111;

// One call's results; false, with the reason, when no answer came.
bool call(uint32_t proc, const std::string& args, std::string* results, std::string* err,
          uint16_t portmapper = kPort);

// Whether something accepts connections at 127.0.0.1:port.
bool accepts(uint16_t port);

class Registration {
 public:
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { undo(); }
  // Program and version on TCP at port; false, with the reason, when the
  // portmapper cannot be reached or keeps another server's.
  bool make(uint32_t prog, uint32_t vers, uint16_t port, std::string* err);
  // Takes back what make() registered, and nothing else.
  void undo();

 private:
  bool made_ = false;
  uint32_t prog_ = 0;
  uint32_t vers_ = 0;
};

}  // namespace portmap
}  // namespace scopesim

#endif

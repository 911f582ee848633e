// The transfer and the exit handler over a port that plays a line a
// pseudo-terminal cannot: one that delivers characters with line errors.
#include "instrument.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace wavlift {
namespace {

// Records what the program does with the port in events, which outlive it.
class ScriptedPort : public SerialPort {
 public:
  explicit ScriptedPort(std::vector<std::string>* events) : events(*events) {}
  Io initialise(uint8_t lineParams, Deadline, std::string*) override {
    speed_ = lineSpeed(lineParams);
    events.push_back("speed " + std::to_string(speed_));
    return Io::kOk;
  }
  int speed() const override { return speed_; }
  Io send(const void* data, size_t size, Deadline, std::string*) override {
    events.push_back("send " + std::string(static_cast<const char*>(data), size));
    return Io::kOk;
  }
  Io drain(Deadline, std::string*) override { return Io::kOk; }
  // Hands out the scripted words; after them the line stays quiet.
  Io receive(Deadline, uint16_t* word, std::string*, size_t) override {
    if (incoming.empty()) return Io::kTimeout;
    *word = incoming.front();
    incoming.pop_front();
    return Io::kOk;
  }
  void discardInput() override { events.push_back("discard"); }

  void script(const std::string& bytes) {
    for (unsigned char c : bytes) incoming.push_back(c);
  }

  std::deque<uint16_t> incoming;
  std::vector<std::string>& events;
  int speed_ = 1200;
};

struct Fixture {
  Fixture(int start, int stop) {
    auto owned = std::make_unique<ScriptedPort>(&events);
    port = owned.get();
    link.port = std::move(owned);
    link.name = "COM1 (test)";
    link.instrumentSpeed = 1200;
    settings.dataStart = start;
    settings.dataStop = stop;
  }
  bool transfer(std::string* err) { return getBinaryData(link, settings, &buffer, &result, err); }
  std::vector<std::string> events;
  Link link;
  ScriptedPort* port = nullptr;
  Settings settings;
  PointBuffer buffer{};
  Transfer result;
};

TEST(Transfer, APointWithALineErrorStopsTheRun) {
  Fixture f(10, 14);
  f.port->script("#15ab");
  f.port->incoming.push_back(kFramingError | 'c');
  f.port->script("de\n");
  std::string err;
  EXPECT_FALSE(f.transfer(&err));
  EXPECT_EQ(err, "point 12 arrived with a framing error");
  EXPECT_EQ(f.buffer[9], 'a');
  EXPECT_EQ(f.buffer[11], kFramingError | 'c') << "the entry keeps its flags";
  EXPECT_EQ(f.events, (std::vector<std::string>{"discard", "send curve?\r"}))
      << "what came before the request is dropped before it is sent";
}

TEST(Transfer, BarePointsThatBeginLikeAHeaderAreStillPoints) {
  const struct {
    int stop;
    std::string sent;
    std::vector<uint16_t> points;
  } cases[] = {
      {1, "#", {'#'}},                 // a single point 0x23 and nothing after it
      {1, "#\n", {'#'}},               // and its terminator
      {2, "#5\n", {'#', '5'}},         // "#5" needs five digits
      {3, "#40000", {'#', '4', '0'}},  // an empty block is no header
  };
  for (const auto& c : cases) {
    Fixture f(1, c.stop);
    f.port->script(c.sent);
    std::string err;
    ASSERT_TRUE(f.transfer(&err)) << c.sent << ": " << err;
    ASSERT_EQ(f.result.count, c.stop);
    for (size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(f.buffer[i], c.points[i]) << c.sent;
  }
}

TEST(Transfer, ABlockLongerThanAskedForGivesTheRangeOnly) {
  Fixture f(1, 2);
  f.port->script("#13xyz\n");
  std::string err;
  ASSERT_TRUE(f.transfer(&err)) << err;
  EXPECT_EQ(f.result.count, 2);
  EXPECT_EQ(f.result.warning, "");
  EXPECT_EQ(f.buffer[0], 'x');
  EXPECT_EQ(f.buffer[1], 'y');
}

TEST(RestoreInstrument, PresetsAtTheSpeedTheInstrumentListensAt) {
  const struct {
    const char* when;
    int portSpeed, instrumentSpeed;
    std::vector<std::string> events;
  } cases[] = {
      {"after a whole run", 1200, 1200, {"send rs232:preset\r", "speed 9600"}},
      {"during the set-up", 9600, 9600, {"send rs232:preset\r", "speed 9600"}},
      // Stopped in the pause after "rs232:baud 1200": the instrument has
      // switched, the port not yet.
      {"after the speed command", 9600, 1200, {"speed 1200", "send rs232:preset\r", "speed 9600"}},
  };
  for (const auto& c : cases) {
    Fixture f(1, 1);
    f.port->speed_ = c.portSpeed;
    f.link.instrumentSpeed = c.instrumentSpeed;
    restoreInstrument(f.link);
    EXPECT_EQ(f.events, c.events) << c.when;
    EXPECT_FALSE(f.link.port) << "the port is closed";
  }
  Link never;
  restoreInstrument(never);  // a port that was never opened: nothing to do
}

}  // namespace
}  // namespace wavlift

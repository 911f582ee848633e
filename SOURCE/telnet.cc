#include "telnet.h"

#include "port.h"

namespace wavlift {
namespace telnet {

void escape(const void* data, size_t size, std::string* out) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    out->push_back(static_cast<char>(p[i]));
    if (p[i] == kIac) out->push_back(static_cast<char>(kIac));
  }
}

void negotiate(uint8_t verb, uint8_t option, std::string* out) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(verb));
  out->push_back(static_cast<char>(option));
}

void comPort(uint8_t command, const std::string& value, std::string* out) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(kSb));
  out->push_back(static_cast<char>(kComPort));
  out->push_back(static_cast<char>(command));
  escape(value.data(), value.size(), out);
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(kSe));
}

std::string bigEndian32(uint32_t value) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  return s;
}

uint32_t fromBigEndian32(const char* four) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(four[i]);
  return value;
}

Decoder::Step Decoder::take(const void* bytes, size_t size, size_t* used, uint8_t* data,
                            Event* event) {
  // One loop over all the bytes that complete nothing (NOPs, a command's
  // first bytes), so that a server that floods us with them costs a pass
  // over its bytes and no more.
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < size) {
    const uint8_t b = p[i++];
    switch (state_) {
      case kData:
        if (b != kIac) {
          *used = i;
          *data = b;
          return kDataByte;
        }
        state_ = kAfterIac;
        break;
      case kAfterIac:
        state_ = kData;
        if (b == kIac) {
          *used = i;
          *data = kIac;
          return kDataByte;
        }
        if (b == kDo || b == kDont || b == kWill || b == kWont) {
          verb_ = b;
          state_ = kOption;
        } else if (b == kSb) {
          sub_.clear();
          overlong_ = false;
          state_ = kSub;
        }
        // NOP, GA and the like carry nothing for us.
        break;
      case kOption:
        state_ = kData;
        *used = i;
        *event = {Event::kNegotiation, verb_, b, "", 0};
        return kCommand;
      case kSub:
        if (b == kIac)
          state_ = kSubIac;
        else
          keep(b);
        break;
      case kSubIac:
        if (b == kIac) {
          keep(kIac);
          state_ = kSub;
          break;
        }
        // IAC SE ends it; any other command inside is a broken one, which
        // ends it as well.
        state_ = kData;
        if (sub_.empty() || overlong_) break;
        *used = i;
        *event = {Event::kSubnegotiation, kSb, static_cast<uint8_t>(sub_[0]), sub_.substr(1), 0};
        return kCommand;
    }
  }
  *used = i;
  return kNothing;
}

void Decoder::keep(uint8_t b) {
  if (sub_.size() < kMaxSubnegotiation)
    sub_.push_back(static_cast<char>(b));
  else
    overlong_ = true;
}

void Decoder::feed(const void* bytes, size_t size, std::string* data, std::vector<Event>* events) {
  const auto* p = static_cast<const char*>(bytes);
  Event e{};
  for (size_t at = 0, used = 0; at < size; at += used) {
    uint8_t byte = 0;
    switch (take(p + at, size - at, &used, &byte, &e)) {
      case kDataByte:
        data->push_back(static_cast<char>(byte));
        break;
      case kCommand:
        e.at = data->size();
        events->push_back(e);
        break;
      case kNothing:
        break;
    }
  }
}

namespace {

// The options we take, and on which side: ours are offered with WILL and
// may be turned on by the server's DO, his are asked for with DO and may be
// turned on by his WILL. Everything else is refused on both sides.
struct Accepted {
  uint8_t option;
  bool ours, his;
};
constexpr Accepted kAccepted[] = {
    {kBinary, true, true},
    {kSuppressGoAhead, true, true},
    {kComPort, true, false},
};

bool acceptedOurs(uint8_t option) {
  for (const Accepted& a : kAccepted)
    if (a.option == option) return a.ours;
  return false;
}

bool acceptedHis(uint8_t option) {
  for (const Accepted& a : kAccepted)
    if (a.option == option) return a.his;
  return false;
}

}  // namespace

void Session::open() {
  // Eight clean bits both ways, no go-aheads, and the Com Port option.
  for (const Accepted& a : kAccepted) {
    if (a.ours && ours_[a.option].state == OptionState::kNo) {
      ours_[a.option].state = OptionState::kWantYes;
      negotiate(kWill, a.option, &output_);
    }
    if (a.his && his_[a.option].state == OptionState::kNo) {
      his_[a.option].state = OptionState::kWantYes;
      negotiate(kDo, a.option, &output_);
    }
  }
  opened_ = true;
}

Session::Opening Session::opening() const {
  if (!opened_) return kAsked;
  switch (ours_[kComPort].state) {
    case OptionState::kYes:
      return kAgreed;
    case OptionState::kWantYes:
      return kAsked;
    case OptionState::kNo:
      break;
  }
  return kRefused;
}

void Session::hear(Side* side, bool enable, bool accepted, uint8_t yes, uint8_t no,
                   uint8_t option) {
  switch (side->state) {
    case OptionState::kWantYes:
      // The answer to our offer or request, either way: never answered.
      side->state = enable ? OptionState::kYes : OptionState::kNo;
      return;
    case OptionState::kYes:
      if (enable) return;
      side->state = OptionState::kNo;
      side->turnedOff = true;
      negotiate(no, option, &output_);
      return;
    case OptionState::kNo:
      if (!enable) return;
      // An option the server turned off stays off: one that turns it on
      // again, answering each of our answers with the contrary, would keep
      // the two of us talking for ever.
      if (accepted && !side->turnedOff) {
        side->state = OptionState::kYes;
        negotiate(yes, option, &output_);
      } else if (!side->refused) {
        // RFC 1143 would refuse every repetition; a server that repeats a
        // request we refused has had its answer.
        side->refused = true;
        negotiate(no, option, &output_);
      }
      return;
  }
}

void Session::hear(uint8_t verb, uint8_t option) {
  switch (verb) {
    case kDo:
    case kDont:
      hear(&ours_[option], verb == kDo, acceptedOurs(option), kWill, kWont, option);
      break;
    case kWill:
    case kWont:
      hear(&his_[option], verb == kWill, acceptedHis(option), kDo, kDont, option);
      break;
    default:
      break;
  }
}

bool Session::interpret(const Event& e, Received* r) {
  if (e.option != kComPort || e.payload.empty()) return false;
  const auto command = static_cast<uint8_t>(e.payload[0]);
  const size_t size = e.payload.size();
  if (command == kServerOffset + kSetBaudRate && size == 5) {
    *r = {Received::kSpeedSet, 0, fromBigEndian32(e.payload.data() + 1), 0};
    return true;
  }
  if (command == kServerOffset + kPurgeData && size == 2 &&
      static_cast<uint8_t>(e.payload[1]) == kPurgeReceiveBuffer) {
    *r = {Received::kPurged, 0, 0, 0};
    return true;
  }
  if (command == kServerOffset + kNotifyLineState && size >= 2) {
    // An error on the line marks the character that follows it, as a UART
    // marks the one it garbled.
    const auto state = static_cast<uint8_t>(e.payload[1]);
    if (state & kLineBreak) lineFlags_ |= kBreakDetect;
    if (state & kLineFramingError) lineFlags_ |= kFramingError;
    if (state & kLineParityError) lineFlags_ |= kParityError;
    if (state & kLineOverrun) lineFlags_ |= kOverrunError;
    *r = {Received::kLineState, 0, 0, state};
    return true;
  }
  return false;
}

void Session::receive(const void* bytes, size_t size) {
  if (read_ == input_.size()) {
    input_.clear();
    read_ = 0;
  }
  input_.append(static_cast<const char*>(bytes), size);
}

bool Session::next(Received* r) {
  // Decoded only as far as the caller takes: what it does about one reply
  // (a purge's answer drops a line error still waiting for its character)
  // must come before the bytes behind it are read.
  uint8_t byte = 0;
  Event& e = event_;
  while (read_ < input_.size()) {
    size_t used = 0;
    const Decoder::Step step =
        decoder_.take(input_.data() + read_, input_.size() - read_, &used, &byte, &e);
    read_ += used;
    switch (step) {
      case Decoder::kDataByte:
        *r = {Received::kData, static_cast<uint16_t>(byte | lineFlags_), 0, 0};
        lineFlags_ = 0;
        return true;
      case Decoder::kCommand:
        if (e.kind == Event::kNegotiation)
          hear(e.verb, e.option);
        else if (interpret(e, r))
          return true;
        break;
      case Decoder::kNothing:
        break;
    }
  }
  input_.clear();
  read_ = 0;
  return false;
}

void Session::sendData(const void* data, size_t size) { escape(data, size, &output_); }

void Session::sendComPort(uint8_t command, const std::string& value) {
  comPort(command, value, &output_);
}

std::string Session::takeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

}  // namespace telnet
}  // namespace wavlift

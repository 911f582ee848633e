#include "telnet.h"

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

void Decoder::feed(const void* bytes, size_t size, std::string* data, std::vector<Event>* events) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = p[i];
    switch (state_) {
      case kData:
        if (b == kIac)
          state_ = kCommand;
        else
          data->push_back(static_cast<char>(b));
        break;
      case kCommand:
        if (b == kIac) {
          data->push_back(static_cast<char>(kIac));
          state_ = kData;
        } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
          verb_ = b;
          state_ = kOption;
        } else if (b == kSb) {
          sub_.clear();
          state_ = kSub;
        } else {
          state_ = kData;  // NOP, GA and the like carry nothing for us
        }
        break;
      case kOption:
        events->push_back({Event::kNegotiation, verb_, b, "", data->size()});
        state_ = kData;
        break;
      case kSub:
        if (b == kIac)
          state_ = kSubIac;
        else
          sub_.push_back(static_cast<char>(b));
        break;
      case kSubIac:
        if (b == kIac) {
          sub_.push_back(static_cast<char>(kIac));
          state_ = kSub;
        } else {
          // IAC SE ends it; any other command inside is a broken one, which
          // ends it as well.
          if (!sub_.empty()) {
            const auto option = static_cast<uint8_t>(sub_[0]);
            events->push_back({Event::kSubnegotiation, kSb, option, sub_.substr(1), data->size()});
          }
          sub_.clear();
          state_ = kData;
        }
        break;
    }
  }
}

}  // namespace telnet
}  // namespace wavlift

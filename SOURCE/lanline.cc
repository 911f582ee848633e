/*
 * Buffers received pieces so that characters can be taken singly, and runs a session's start, its
 * one recovery attempt and its close over a borrowed transport.
 */
#include "lanline.h"

#include <utility>

namespace wavlift {

void LanTransport::arrived(std::string piece) {
  if (at_ == arrived_.size()) {
    arrived_ = std::move(piece);
  } else {
    // Only the taken front goes: "abcd" read up to "c", then "ef", leaves "cdef".
    arrived_.erase(0, at_);
    arrived_ += piece;
  }
  at_ = 0;
}

bool LanLine::start(Session& session, std::string* err) {
  session.transport().discardInput();
  return lan_->clear(err);
}

bool LanLine::recover(Session&, const std::vector<int>&, const Attempt& attempt, const char*,
                      std::string*) {
  return attempt(kReplyByteTimeout) == Reply::kAnswered;
}

void LanLine::close(Session& session, const std::string& undo, size_t* heard) {
  lan_->endRead();
  std::string ignored;
  if (!undo.empty()) session.sendHearing(undo, 0, heard, &ignored);
}

}  // namespace wavlift

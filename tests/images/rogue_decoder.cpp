// A decoder for the library's pool that misbehaves as its file says
// (tests/support/rogue_decoder.h); "short", "wrong size" and "garbage"
// answer with a result that does not match their word on it. Any other file gets a gray picture of
// value 0x77 at the size asked for (64 x 8 when none is).
#include "rogue_decoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "decoder_service.h"
#include "image_decoder_request.h"

namespace {

using zel::images::DecodeReply;
using zel::images::DecodeRequest;

constexpr int kGray8 = 0;  // CV_8UC1

bool handle(const std::vector<std::uint8_t> &message, int fd, decoder_service::Result &result,
            std::vector<std::uint8_t> &replyBytes) {
  DecodeRequest request;
  if (fd < 0 || message.size() != sizeof request) return false;
  std::memcpy(&request, message.data(), sizeof request);
  std::string word;
  if (!rogue::wordOf(fd, word)) return false;
  if (word == "garbage") {
    replyBytes.assign(3, 0xEE);
    return true;
  }

  DecodeReply reply;
  reply.cols = request.fitWidth > 0 ? request.fitWidth : 64;
  reply.rows = request.fitHeight > 0 ? request.fitHeight : 8;
  reply.type = kGray8;
  std::size_t bytes = std::size_t(reply.cols) * std::size_t(reply.rows);
  if (word == "wrong size") reply.cols += 8;
  if (word == "short") bytes /= 2;
  std::uint8_t *out = result.reserve(bytes);
  if (out == nullptr) return false;
  std::memset(out, 0x77, bytes);
  replyBytes.resize(sizeof reply);
  std::memcpy(replyBytes.data(), &reply, sizeof reply);
  return true;
}

}  // namespace

int main() {
  decoder_service::Handler handler;
  handler.handle = handle;
  return decoder_service::serve(handler);
}

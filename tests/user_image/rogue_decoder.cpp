// A decoder for readUserImage's tests that misbehaves as its file says
// (tests/support/rogue_decoder.h). Any other file gets a 1 x 1 white picture.
#include "rogue_decoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "decoder_service.h"
#include "user_image_reply.h"

namespace {

bool handle(const std::vector<std::uint8_t> &, int fd, decoder_service::Result &result,
            std::vector<std::uint8_t> &replyBytes) {
  std::string word;
  if (!rogue::wordOf(fd, word)) return false;
  user_image::DecodeReply reply;
  reply.width = 1;
  reply.height = 1;
  reply.format = 4;  // QImage::Format_RGB32
  reply.bytesPerLine = 4;
  std::strcpy(reply.handler, "rogue");
  std::uint8_t *out = result.reserve(4);
  if (out == nullptr) return false;
  std::memset(out, 0xFF, 4);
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

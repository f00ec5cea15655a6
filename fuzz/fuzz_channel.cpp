// Fuzz target for the channel codec. Any bytes either decode or raise the
// codec's own error (never another exception, never std::bad_alloc); whatever
// decodes, as a value, a method call or a reply envelope, encodes back to
// exactly the same bytes, because the decoders accept only the encoder's form.
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>

#include "channel/codec.h"

namespace {

using namespace vok::channel;

template <typename Decode, typename Encode>
void roundTrip(QByteArrayView bytes, Decode decodeBytes, Encode encodeValue) {
    try {
        const auto decoded = decodeBytes(bytes);
        if (encodeValue(decoded) != bytes) std::abort();
    } catch (const ChannelCodecError&) {
    }
}

}  // namespace

// The codec needs no start-up (no crypto, no event loop).
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    roundTrip(bytes, decode, encode);
    roundTrip(bytes, decodeMethodCall, encodeMethodCall);
    roundTrip(bytes, decodeReply, encodeReply);
    return 0;
}

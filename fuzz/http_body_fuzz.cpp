// Every decoder of an HTTP body: requests the backend takes from players and answers the game's
// services client takes from the backend. Beyond not crashing, whatever decodes must encode and
// decode again to the same value, and the base64 decoders accept one text per byte string.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/engine/base/Base64.h"
#include "platform/wire/Wire.h"

namespace {

using namespace tetrad;
using namespace tetrad::wire;

template <class T>
void RoundTrip(std::string_view body) {
    Decoded<T> first = Decode<T>(body);
    if (!first) {
        if (first.error.empty()) {
            std::abort();  // a refusal always says why
        }
        return;
    }
    Decoded<T> second = Decode<T>(Encode(*first.value));
    if (!second || !(*second.value == *first.value)) {
        std::abort();
    }
}

void Canonical(std::string_view text) {
    if (auto bytes = DecodeBase64(text); bytes && EncodeBase64(*bytes) != text) {
        std::abort();
    }
    if (auto bytes = DecodeBase64Url(text); bytes && EncodeBase64Url(*bytes) != text) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    RoundTrip<CreateLobbyRequest>(body);
    RoundTrip<QueryRequest>(body);
    RoundTrip<CreateAllocationRequest>(body);
    RoundTrip<JoinRelayRequest>(body);
    RoundTrip<Lobby>(body);
    RoundTrip<QueryResponse>(body);
    RoundTrip<SignInResponse>(body);
    RoundTrip<RegionsResponse>(body);
    RoundTrip<Allocation>(body);
    RoundTrip<JoinCodeResponse>(body);
    RoundTrip<ErrorResponse>(body);
    Canonical(body);
    (void)ParseTimestamp(body);
    return 0;
}

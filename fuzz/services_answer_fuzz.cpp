// libFuzzer target for everything the services client decodes from outside: the backend's answers,
// its error bodies, base64 byte fields and the services URL. Any input must give a value or a
// DecodeError (std::invalid_argument for the URL), never a crash; base64 must be canonical and an
// error line valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/engine/base/Utf8.h"
#include "platform/services/ServicesWire.h"

namespace wire = tetrad::services::wire;

namespace {

template <class Fn>
void Quietly(Fn&& fn) {
    try {
        fn();
    } catch (const wire::DecodeError&) {
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    Quietly([&] { wire::DecodeSignIn(body); });
    Quietly([&] { wire::DecodeLobby(body); });
    Quietly([&] { wire::DecodeQueryResponse(body); });
    Quietly([&] { wire::DecodeRegions(body); });
    Quietly([&] { wire::DecodeAllocation(body); });
    Quietly([&] { wire::DecodeJoinCode(body); });
    Quietly([&] { wire::DecodeJoinAllocation(body); });
    Quietly([&] { wire::ParseBaseUrl(body); });
    const std::string line = wire::DescribeErrorBody(body);
    if (line.size() > 303 || !tetrad::Utf8Valid(line)) {
        std::abort();
    }
    if (const auto bytes = wire::Base64Decode(body)) {
        if (wire::Base64Encode(*bytes) != body) {
            std::abort();  // two texts for one byte string
        }
    }
    return 0;
}

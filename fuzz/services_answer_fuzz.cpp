// libFuzzer target for what the services client reads from outside besides the API's JSON (which
// http_body_fuzz covers): error bodies and the services URL. Any input must give a value or
// std::invalid_argument for the URL, never a crash; an error line must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/engine/base/Utf8.h"
#include "platform/services/ServicesHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        (void)tetrad::services::ParseBaseUrl(body);
    } catch (const std::invalid_argument&) {
    }
    const std::string line = tetrad::services::DescribeErrorBody(body);
    if (line.size() > 303 || !tetrad::Utf8Valid(line)) {
        std::abort();
    }
    return 0;
}

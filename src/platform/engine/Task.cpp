#include "platform/engine/Task.h"

#include "platform/engine/base/Log.h"

namespace tetrad::detail {

std::string DescribeException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void LogEscapedTaskError(const std::exception_ptr& error) {
    Log::Error("detached task failed: " + DescribeException(error));
}

}  // namespace tetrad::detail

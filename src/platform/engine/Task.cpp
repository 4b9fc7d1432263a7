#include "platform/engine/Task.h"

#include "platform/engine/MainThread.h"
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

namespace {
// Tells whoever awaits a cancelled task, from the queue: never from inside the owner's teardown.
void EndCancelled(const std::shared_ptr<TaskStateBase>& self) {
    self->error = std::make_exception_ptr(std::runtime_error("task cancelled: its owner is gone"));
    MainThread::Post([self] { self->Finish(); });
}
}  // namespace

void TaskStateBase::Cancel(const std::shared_ptr<TaskStateBase>& self) {
    if (done || cancelled) {
        return;
    }
    cancelled = true;
    if (frame && !running) {
        // Its locals go with it; an awaiter among them withdraws from the task it waited for.
        std::exchange(frame, {}).destroy();
        EndCancelled(self);
    }
}

void CancelledFrameEnded(const std::shared_ptr<TaskStateBase>& self) {
    EndCancelled(self);
}

void LogEscapedTaskError(const std::exception_ptr& error) {
    Log::Error("detached task failed: " + DescribeException(error));
}

}  // namespace tetrad::detail

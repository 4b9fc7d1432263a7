#pragma once
// Script components: the game's controllers. OnCreate runs when the behaviour is created (for a
// layout: once the whole scene or template is built and its references are set), Start before its
// first Update, Update once a frame while it is enabled and its object active in hierarchy,
// OnTeardown when its object is destroyed. Routines belong to the behaviour: they advance while it
// would update (an inactive object's routines wait) and die with it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Fields.h"
#include "platform/engine/Task.h"

namespace tetrad {

class Routine;
class RoutineRunner;

class Behaviour : public Component {
  public:
    Behaviour();
    ~Behaviour() override;

    virtual void OnCreate() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnTeardown() {}
    // Declares the fields that layouts and `--set` may write: b.Field("showWarn", showWarn).
    virtual void Bind(FieldBinder& binder) { (void)binder; }

    // Runs the routine up to its first wait at once, then from the frame loop. Several routines
    // may share a name; StopRoutine stops all of them.
    void StartRoutine(std::string name, Routine routine);
    void StopRoutine(std::string_view name);
    void StopAllRoutines();
    bool IsRoutineRunning(std::string_view name) const;
    RoutineRunner& Routines();

    // Keeps a started task as this behaviour's: when the behaviour is destroyed, the task's
    // coroutine is destroyed where it waits and never resumes into it. An exception escaping the
    // task is logged.
    template <class T>
    void StartTask(Task<T> task) {
        std::shared_ptr<detail::TaskStateBase> state = task.State();
        task.Detach();
        AdoptTask(std::move(state));
    }
    // Owned tasks that have not finished.
    std::size_t TaskCount() const;

    // The name the behaviour is registered under ("GameMenu"); empty when unregistered.
    std::string_view TypeName() const;

    bool enabled = true;
    bool Awoken() const { return awoken_; }
    bool Started() const { return started_; }

    // Copies the fields listed by Bind into a fresh instance of the same type.
    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;
    // The fields listed by Bind, taken from a behaviour of the same type.
    void CopyFieldsFrom(const Behaviour& source, const std::function<Object*(Object*)>& remap);

    // While one of these lives, new behaviours wait with OnCreate until RunPendingCreations
    // (layouts and clones set all fields and references first).
    class CreationBatch {
      public:
        CreationBatch();
        ~CreationBatch();
        CreationBatch(const CreationBatch&) = delete;
        CreationBatch& operator=(const CreationBatch&) = delete;
        // Runs OnCreate of everything created in this batch, in creation order.
        void Finish();

      private:
        std::size_t start_ = 0;
        bool finished_ = false;
    };

  protected:
    void OnAttached() override;

  private:
    friend class Engine;
    friend class Object;
    void RunCreation();
    void RunStart();
    void RunOnTeardown();

    void AdoptTask(std::shared_ptr<detail::TaskStateBase> state);

    std::unique_ptr<RoutineRunner> routines_;
    std::vector<std::shared_ptr<detail::TaskStateBase>> tasks_;
    bool awoken_ = false;
    bool started_ = false;
    bool destroyed_ = false;
};

}  // namespace tetrad

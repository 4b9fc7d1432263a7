/*
 * Clones components through a stored factory; the base Clone copies no fields, so types with data
 * must override it.
 */
#include "platform/engine/Component.h"

#include <stdexcept>

namespace tetrad {

std::unique_ptr<Component> Component::MakeBlank() const {
    if (!factory_) {
        return nullptr;
    }
    std::unique_ptr<Component> blank = factory_();
    // Passed on so that a copy can itself be cloned.
    blank->factory_ = factory_;
    return blank;
}

std::unique_ptr<Component> Component::Clone(const std::function<Object*(Object*)>& remap) const {
    (void)remap;
    std::unique_ptr<Component> copy = MakeBlank();
    if (!copy) {
        throw std::logic_error("a component without a factory cannot be cloned");
    }
    return copy;
}

}  // namespace tetrad

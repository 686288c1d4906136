// The journal push as a component of the process: it follows the link
// component's state and serves the downstream and reset methods.
#include "base/debugengine.h"
#include "cluster/baykeeper.h"
#include "cluster/databasesynchronization_p.h"
#include "cluster/syncjournal.h"

#include <stdexcept>

namespace DatabaseSynchronization {

LockerComponent *LockerComponent::m_instance = nullptr;

// --------------------------------------------------------- LockerComponent

LockerComponent::LockerComponent(Baykeeper::LockerComponent &link, Timings timings)
{
    const auto label = DebugEngine::add_label("DatabaseSynchronization::constructor");
    if (m_instance)
        throw std::logic_error("Reconstructing singleton DatabaseSynchronization::LockerComponent");
    m_instance = this;
    try {
        g_private = std::make_unique<Private>(this, LockerServices::linkCall(), timings);
    } catch (...) {
        m_instance = nullptr;
        throw;
    }
    Private *state = g_private.get();
    // Ends with the state.
    QObject::connect(&link, &Baykeeper::LockerComponent::stateUpdate, state,
                     [state](Baykeeper::LockerComponent::State, Baykeeper::LockerComponent::State newState) {
                         state->setLinkAuthenticated(newState == Baykeeper::LockerComponent::AUTHENTICATED);
                     });
    // The downstream methods, then the reset, through the link component;
    // they stay registered.
    SyncJournal::Internal::register_callbacks();
    ModuleInfo::register_callbacks();
}

LockerComponent::~LockerComponent()
{
    std::unique_ptr<Private> state = std::move(g_private);
    if (state)
        state->device.reset();
    state.reset();
    m_instance = nullptr;
}

LockerComponent &LockerComponent::instance()
{
    if (!m_instance)
        throw std::logic_error("Using uncontructed DatabaseSynchronization::LockerComponent instance");
    return *m_instance;
}

} // namespace DatabaseSynchronization

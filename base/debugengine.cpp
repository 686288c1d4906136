/*
 * Implements the DebugEngine singleton and the one file-level Context that log statements and
 * labels change through scope guards. set_context copies an enabled answer into the context, and
 * its guard clears the context when the statement ends.
 */
#include "base/debugengine.h"

#include <stdexcept>

DebugEngine *DebugEngine::m_instance = nullptr;

namespace {
DebugEngine::Context g_context;
}

DebugEngine::Context::~Context() = default;

DebugEngine::LogInfo::Context::~Context()
{
    // Only a guard that is still armed clears the context; a moved-from guard does nothing, so a
    // returned guard clears exactly once.
    if (m_armed) {
        g_context.bits.reset();
        g_context.category = nullptr;
    }
}

DebugEngine::LogInfo::Context DebugEngine::LogInfo::set_context() const
{
    g_context.bits = bits;
    g_context.category = category;
    return {};
}

DebugEngine::Label::~Label()
{
    if (m_armed)
        DebugEngine::del_label(this);
}

DebugEngine::DebugEngine()
{
    if (m_instance)
        throw std::logic_error("Reconstructing singleton DebugEngine");
    m_instance = this;
}

DebugEngine::~DebugEngine()
{
    // Cleared so that a later application object can build its own engine.
    if (m_instance == this)
        m_instance = nullptr;
}

DebugEngine *DebugEngine::instance()
{
    if (!m_instance)
        throw std::logic_error("Using uncontructed DebugEngine instance");
    return m_instance;
}

void DebugEngine::set_enable_eval_function(EnableEvalFunction function)
{
    instance()->m_enableEval = std::move(function);
}

DebugEngine::LogInfo DebugEngine::is_debug_enabled_for(const char *category)
{
    // With no engine or no function, every category is off: the empty LogInfo has no bits set.
    if (!m_instance || !m_instance->m_enableEval)
        return {};
    return {category, m_instance->m_enableEval(g_context, category)};
}

DebugEngine::Label DebugEngine::add_label(const char *label)
{
    g_context.labels.push_back(label);
    return {};
}

void DebugEngine::del_label(Label *label)
{
    if (label)
        label->m_armed = false;
    // Pops the last label whichever Label ends, so label scopes must end in the reverse order of
    // add_label; the empty check keeps an extra call harmless.
    if (!g_context.labels.empty())
        g_context.labels.pop_back();
}

DebugEngine::Context *DebugEngine::get_context_data()
{
    return &g_context;
}

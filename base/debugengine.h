#pragma once

#include <bitset>
#include <functional>
#include <vector>

// Named debug categories. Optional diagnostic output asks the engine before
// building a line; pieces of work push labels that the rules can match.
class DebugEngine
{
public:
    using Bits = std::bitset<16>;

    // The one process-wide context: answer bits of the line being written,
    // the stack of active labels (outermost first) and the current category.
    struct Context
    {
        Bits bits;
        std::vector<const char *> labels;
        const char *category = nullptr;

        ~Context();
    };

    using EnableEvalFunction = std::function<Bits(Context &, const char *)>;

    struct LogInfo
    {
        // Scope of one log statement: clears the context's bits and category.
        class Context
        {
        public:
            Context() = default;
            Context(const Context &) = delete;
            Context &operator=(const Context &) = delete;
            Context(Context &&other) noexcept : m_armed(other.m_armed) { other.m_armed = false; }
            Context &operator=(Context &&) = delete;
            ~Context();

        private:
            bool m_armed = true;
        };

        const char *category = nullptr;
        Bits bits;

        bool enabled() const { return bits.any(); }
        explicit operator bool() const { return enabled(); }

        Context set_context() const;
    };

    // Scope of a label: removes the last label pushed when it ends.
    class Label
    {
    public:
        Label() = default;
        Label(const Label &) = delete;
        Label &operator=(const Label &) = delete;
        Label(Label &&other) noexcept : m_armed(other.m_armed) { other.m_armed = false; }
        Label &operator=(Label &&) = delete;
        ~Label();

    private:
        friend class DebugEngine;
        bool m_armed = true;
    };

    DebugEngine();
    ~DebugEngine();
    DebugEngine(const DebugEngine &) = delete;
    DebugEngine &operator=(const DebugEngine &) = delete;

    static DebugEngine *instance();
    static void set_enable_eval_function(EnableEvalFunction function);
    static LogInfo is_debug_enabled_for(const char *category);
    [[nodiscard]] static Label add_label(const char *label);
    static void del_label(Label *label);
    static Context *get_context_data();

private:
    EnableEvalFunction m_enableEval;
    static DebugEngine *m_instance;
};

// Writes one optional line: `statement` runs (inside the category's context)
// only when the category is enabled, so nothing is built otherwise.
#define DEBUG_ENGINE_LOG(category, statement)                                        \
    do {                                                                             \
        const DebugEngine::LogInfo bk_debug_info_ = DebugEngine::is_debug_enabled_for(category); \
        if (bk_debug_info_.enabled()) {                                              \
            const auto bk_debug_ctx_ = bk_debug_info_.set_context();                 \
            statement;                                                               \
        }                                                                            \
    } while (0)

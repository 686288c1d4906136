#pragma once

#include "base/debugengine.h"
#include "tests/support/logcapture.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <set>
#include <string>
#include <vector>

// The shared log capture under the names the database tests use: `lines`
// are the captured entries (type and text).
class MessageCapture : public LogCapture
{
public:
    using Line = LogCapture::Line;

    const std::vector<Line> &lines = entries();

    QStringList texts() const { return LogCapture::lines(); }
    // Lines that begin with `prefix`.
    QStringList starting(const QString &prefix) const { return matching(prefix); }
    bool has(const QString &text) const { return contains(text); }
};

// A debug engine whose evaluation switches on exactly the named categories
// and records the labels it saw for each.
class DebugCategories
{
public:
    explicit DebugCategories(std::set<std::string> categories)
        : m_categories(std::move(categories))
    {
        DebugEngine::set_enable_eval_function([this](DebugEngine::Context &context, const char *category) {
            DebugEngine::Bits bits;
            if (category && m_categories.count(category)) {
                bits.set(0);
                QStringList labels;
                for (const char *label : context.labels)
                    labels << QString::fromUtf8(label);
                seenLabels << labels.join(QLatin1Char('/'));
            }
            return bits;
        });
    }

    QStringList seenLabels;

private:
    DebugEngine m_engine;
    std::set<std::string> m_categories;
};

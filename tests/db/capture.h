#pragma once

#include "app/debugengine.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <set>
#include <string>

// Collects every log line written while it lives.
class MessageCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    MessageCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList texts() const
    {
        QStringList out;
        for (const Line &line : lines)
            out << line.text;
        return out;
    }
    // Lines that begin with `prefix`.
    QStringList starting(const QString &prefix) const
    {
        QStringList out;
        for (const Line &line : lines)
            if (line.text.startsWith(prefix))
                out << line.text;
        return out;
    }
    bool has(const QString &text) const { return texts().contains(text); }
    void clear() { lines.clear(); }

    std::vector<Line> lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (s_current)
            s_current->lines.push_back({type, text});
    }

    static inline MessageCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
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

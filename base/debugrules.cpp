#include "base/debugrules.h"

#include <QTextStream>

#include <cstring>

namespace {

// A header is "[:space:]*\[([a-zA-Z0-9]+)\]" as a whole line, where
// "[:space:]" is a plain bracket expression (the characters of the word), not
// a white-space class: an indented header is a rule, as it always was. Matched
// by hand: the standard regex engine recurses once per character and a long
// line overflowed the stack.
bool isHeaderLead(char c)
{
    return c == ':' || c == 's' || c == 'p' || c == 'a' || c == 'c' || c == 'e';
}

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool beginsWith(const char *text, const QByteArray &prefix)
{
    return std::strncmp(text, prefix.constData(), size_t(prefix.size())) == 0;
}

bool rulesMatch(const DebugRules::RuleList &rules, const char *category)
{
    for (const QByteArray &rule : rules) {
        if (rule == "*" || beginsWith(category, rule))
            return true;
    }
    return false;
}

const DebugEngine::Bits kEnabled(1);
const DebugEngine::Bits kDisabled;

} // namespace

bool DebugRules::isSectionHeader(const QByteArray &line, QByteArray *name)
{
    const int size = line.size();
    int open = 0;
    while (open < size && isHeaderLead(line.at(open)))
        ++open;
    if (open >= size || line.at(open) != '[')
        return false;
    int close = open + 1;
    while (close < size && isNameCharacter(line.at(close)))
        ++close;
    if (close == open + 1 || close != size - 1 || line.at(close) != ']')
        return false;
    if (name)
        *name = line.mid(open + 1, close - open - 1);
    return true;
}

DebugRules DebugRules::parse(const QByteArray &text)
{
    DebugRules rules;
    QTextStream stream(text);
    stream.setCodec("UTF-8");
    QByteArray current;
    bool inSection = false;
    QString line;
    while (stream.readLineInto(&line)) {
        if (line.isEmpty())
            continue;
        const QByteArray bytes = line.toUtf8();
        QByteArray name;
        if (isSectionHeader(bytes, &name)) {
            // A header followed by no rule creates no section.
            current = name;
            inSection = true;
        } else if (inSection) {
            rules.sections[current].push_back(bytes);
        } else {
            rules.global.push_back(bytes);
        }
    }
    return rules;
}

DebugSwitches DebugSwitches::fromEnvironment(const QStringList &entries)
{
    DebugSwitches switches;
    for (const QString &entry : entries) {
        if (entry.startsWith(QLatin1String("DEBUG_SQL"))) {
            switches.transaction = true;
            switches.statement = true;
        }
        if (entry.startsWith(QLatin1String("DEBUG_SQL_OBJECT")))
            switches.object = true;
    }
    return switches;
}

DebugEngine::Bits evaluateDebugCategory(const DebugRules::RuleList &global,
                                        const DebugRules::SectionMap &sections,
                                        const DebugSwitches &switches,
                                        const DebugEngine::Context &context,
                                        const char *category)
{
    if (!category)
        return kDisabled;

    // A section applies while any active label begins with its name.
    for (const auto &section : sections) {
        if (!rulesMatch(section.second, category))
            continue;
        for (const char *label : context.labels) {
            if (label && beginsWith(label, section.first))
                return kEnabled;
        }
    }
    if (rulesMatch(global, category))
        return kEnabled;
    if (std::strcmp(category, "raw_msg") == 0)
        return kDisabled;
    if (std::strcmp(category, "log") == 0)
        return kEnabled;

    // Temperature polling runs every few seconds: its database lines stay quiet.
    if (!context.labels.empty() && context.labels.front()) {
        static const char kTemperature[] = "TemperatureSynchronization";
        const char *outermost = context.labels.front();
        const size_t length = sizeof(kTemperature) - 1;
        if (std::strncmp(outermost, kTemperature, length) == 0
            && (outermost[length] == '\0' || std::strncmp(outermost + length, "::", 2) == 0))
            return kDisabled;
    }

    if ((switches.object && std::strcmp(category, "DB::Object::life_cycle") == 0)
        || (switches.transaction && std::strcmp(category, "DB::Transaction") == 0)
        || (switches.statement && std::strcmp(category, "DB::SqlQuery::stmt") == 0))
        return kEnabled;
    return kDisabled;
}

#pragma once

#include "base/debugengine.h"

#include <QByteArray>
#include <QStringList>

#include <map>
#include <vector>

// The rules of "debug_rules.txt": rules before the first section header are
// global; the others belong to the section named by the last header above
// them. A rule is "*" or the beginning of category names.
struct DebugRules
{
    using RuleList = std::vector<QByteArray>;
    using SectionMap = std::map<QByteArray, RuleList>;

    RuleList global;
    SectionMap sections;

    // Parses the file's content. Blank lines are skipped, CRLF and LF line
    // ends are the same, rules are kept byte for byte (blanks included).
    static DebugRules parse(const QByteArray &text);

    // The section name when `line` (without its line end) is a header.
    static bool isSectionHeader(const QByteArray &line, QByteArray *name = nullptr);
};

// The switches read from the environment: any DEBUG_SQL* variable turns the
// transaction and statement lines on, DEBUG_SQL_OBJECT* the object lines too.
struct DebugSwitches
{
    bool object = false;
    bool transaction = false;
    bool statement = false;

    // Scans "NAME=value" entries; the value plays no part.
    static DebugSwitches fromEnvironment(const QStringList &entries);

    bool operator==(const DebugSwitches &o) const
    {
        return object == o.object && transaction == o.transaction && statement == o.statement;
    }
};

// Answers one category: bit 0 set when enabled, no bit when disabled.
DebugEngine::Bits evaluateDebugCategory(const DebugRules::RuleList &global,
                                        const DebugRules::SectionMap &sections,
                                        const DebugSwitches &switches,
                                        const DebugEngine::Context &context,
                                        const char *category);

// The debug rules reader ("debug_rules.txt") and the category answer built
// on what it read: any file content is read into rules, and every category
// is answered, whatever the rules and the active labels.

#include "base/debugrules.h"

#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // The labels and categories asked about come first, the file after them.
    std::vector<std::string> words;
    const int count = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < count; ++i)
        words.push_back(input.ConsumeRandomLengthString(32));
    const std::string file = input.ConsumeRemainingBytesAsString();

    const DebugRules rules = DebugRules::parse(QByteArray(file.data(), int(file.size())));
    for (const QByteArray &rule : rules.global)
        FUZZ_CHECK(!rule.isEmpty() && !rule.contains('\n'));
    for (const auto &section : rules.sections) {
        FUZZ_CHECK(DebugRules::isSectionHeader("[" + section.first + "]"));
        FUZZ_CHECK(!section.second.empty());
    }

    DebugEngine::Context context;
    for (const std::string &word : words)
        context.labels.push_back(word.c_str());
    const DebugSwitches switches = DebugSwitches::fromEnvironment({QStringLiteral("DEBUG_SQL_OBJECT=1")});
    for (const std::string &word : words)
        (void)evaluateDebugCategory(rules.global, rules.sections, switches, context, word.c_str());
    for (const char *category : {"log", "raw_msg", "DB::Object::life_cycle", "*"})
        (void)evaluateDebugCategory(rules.global, rules.sections, DebugSwitches(), context, category);
    context.labels.clear();
    return 0;
}

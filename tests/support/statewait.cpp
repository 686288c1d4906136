#include "tests/support/statewait.h"

namespace StateWait {

int limitMs()
{
    static const int limit = [] {
        bool ok = false;
        const int set = qEnvironmentVariableIntValue("BK_TEST_STATE_WAIT_MS", &ok);
        return ok && set > 0 ? set : BK_TEST_STATE_WAIT_DEFAULT_MS;
    }();
    return limit;
}

} // namespace StateWait

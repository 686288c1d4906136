#pragma once

// Tests of what a file's mode refuses. Root passes over mode bits through
// its capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, and CI runs as
// root: these helpers take them away, so that a read-only file or folder
// refuses root's writes as it refuses the service user's.

#include <QString>
#include <QStringList>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace FileModes {

// For its lifetime, this process works without the two capabilities (taken
// out of the effective set only, so they come back afterwards).
class ModesBindThisProcess
{
public:
    ModesBindThisProcess()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_changed = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~ModesBindThisProcess()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    ModesBindThisProcess(const ModesBindThisProcess &) = delete;
    ModesBindThisProcess &operator=(const ModesBindThisProcess &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

// `program` with `args`, run so that file modes bind it: as root, through
// setpriv without the two capabilities in its bounding set.
inline std::pair<QString, QStringList> modesBind(const QString &program, const QStringList &args)
{
    if (::geteuid() != 0)
        return {program, args};
    return {QStringLiteral("setpriv"),
            QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), program} + args};
}

} // namespace FileModes
